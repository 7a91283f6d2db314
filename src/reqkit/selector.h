#pragma once
// A CSS level-3 selector: compound selectors of type/universal, #id, .class
// and attribute tests, joined by descendant and child combinators.
#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace reqkit::internal {

struct AttrTest {
  enum class Op { kExists, kEquals, kIncludes, kDashMatch, kPrefix, kSuffix, kSubstring };
  std::string name;  // lower case
  Op op = Op::kExists;
  std::string value;
};

struct Compound {
  std::string tag;  // lower case; empty: any element
  std::vector<AttrTest> tests;
  bool is_child = false;  // joined to the compound on its left by '>' (else by blanks)
};

// Compounds from left to right.
struct Selector {
  std::vector<Compound> parts;
};

// Parses one selector; a comma list, pseudo-classes, sibling combinators
// and anything malformed give a syntax error naming the offset.
base::Result<Selector> ParseSelector(std::string_view text);

// Whether the element matches. Ancestors are looked at up to the document.
bool Matches(const Selector& selector, const GumboNode* element);

}  // namespace reqkit::internal
