#pragma once
// Internals shared by the HTML files of reqkit: the parsed document and a
// few helpers over gumbo nodes. Not part of the public interface.
#include <gumbo.h>

#include <string>
#include <string_view>

namespace reqkit {

// A parsed HTML tree. gumbo allocates through an arena of our own, so the
// whole tree is released by walking a flat list instead of gumbo's recursive
// destroy (which overflows the stack on deeply nested pages).
struct Document {
  Document() = default;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::string source;             // gumbo keeps pointers into these bytes
  GumboOutput* output = nullptr;
  struct Block* blocks = nullptr;  // every live allocation of the parse
};

namespace html {

bool IsElement(const GumboNode* node);
// The children of an element or of the document (nullptr for other nodes).
const GumboVector* Children(const GumboNode* node);
// Lower-case tag name of an element; unknown tags keep their original
// spelling, lower-cased.
std::string TagName(const GumboNode* node);
// Calls visit on every element below root (not root itself) in document
// order until it returns true; returns that element or nullptr. Iterative,
// so nesting depth costs heap, not stack.
template <typename Visit>
const GumboNode* FindDescendant(const GumboNode* root, Visit visit);

}  // namespace html
}  // namespace reqkit

// ---- implementation of the template ----
#include <utility>
#include <vector>

namespace reqkit::html {

template <typename Visit>
const GumboNode* FindDescendant(const GumboNode* root, Visit visit) {
  std::vector<std::pair<const GumboVector*, unsigned>> stack;
  if (const GumboVector* kids = Children(root)) stack.emplace_back(kids, 0);
  while (!stack.empty()) {
    auto& [kids, index] = stack.back();
    if (index >= kids->length) {
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(kids->data[index++]);
    if (!IsElement(node)) continue;
    if (visit(node)) return node;
    if (const GumboVector* sub = Children(node); sub && sub->length > 0) stack.emplace_back(sub, 0);
  }
  return nullptr;
}

}  // namespace reqkit::html
