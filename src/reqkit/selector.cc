// Parsing and matching of CSS selectors.
#include "reqkit/selector.h"

#include <cstdint>

#include "reqkit/document.h"

namespace reqkit::internal {
namespace {

// Bytes of 0x80 and more count as name characters, so UTF-8 names pass through byte by byte
// without being decoded.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Appends cp as one to four UTF-8 bytes. Zero, surrogates and values above 0x10FFFF become U+FFFD
// first, so an escape can't put a NUL or an invalid sequence into a name. For example, 0xE9 takes
// the two-byte branch and gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Recursive-descent parser over one selector. The Parse* helpers move the shared cursor pos_
// forward and return false after storing a reason in error_; Parse turns that reason into the
// final error, adding the offset where the cursor stopped.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  base::Result<Selector> Parse() {
    Selector sel;
    SkipSpace();
    if (Done()) return Fail("empty selector");
    bool child = false;
    while (true) {
      Compound compound;
      if (!ParseCompound(compound)) return Fail(error_);
      // The combinator read in the previous round belongs to the compound on its right, so "a > b"
      // stores is_child on b; the first compound always gets false.
      compound.is_child = child;
      sel.parts.push_back(std::move(compound));
      bool spaced = SkipSpace();
      if (Done()) break;
      // Tested before the blanks count as a combinator, because "a > b" has blanks in front of '>'
      // and must still become a child combinator.
      if (Peek() == '>') {
        ++pos_;
        SkipSpace();
        child = true;
      } else if (spaced) {
        child = false;
      } else {
        return Fail(Unexpected());
      }
      // Only '>' with nothing after it ends here, as in "a >"; trailing blanks alone already left
      // the loop above.
      if (Done()) return Fail("expected a selector after the combinator");
    }
    return sel;
  }

 private:
  bool Done() const { return pos_ >= s_.size(); }
  // Precondition: Done() is false, since the index isn't checked here.
  char Peek() const { return s_[pos_]; }

  bool SkipSpace() {
    size_t start = pos_;
    while (!Done() && IsSpace(Peek())) ++pos_;
    return pos_ > start;
  }

  std::string Unexpected() const {
    if (Done()) return "unexpected end of selector";
    return "unexpected \"" + std::string(1, Peek()) + "\"";
  }

  base::Error Fail(const std::string& why) const {
    return base::Error{"css selector \"" + std::string(s_) + "\": " + why + " at offset " +
                       std::to_string(pos_)};
  }

  bool SetError(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // One escape after the backslash at pos_.
  bool ParseEscape(std::string& out) {
    ++pos_;  // the backslash
    if (Done()) return SetError("unfinished escape");
    if (IsHex(Peek())) {
      uint32_t cp = 0;
      int digits = 0;
      // At most six hex digits are taken, so cp stays within 0xFFFFFF and can't overflow.
      while (!Done() && digits < 6 && IsHex(Peek())) {
        char c = Peek();
        // Setting bit 0x20 folds A-F onto a-f, so one subtraction serves both cases: 'B' becomes
        // 'b' and gives 11.
        int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        cp = cp * 16 + v;
        ++pos_;
        ++digits;
      }
      // One blank after the digits ends the escape and is dropped, which lets a digit follow: "\31
      // 2" gives "12", while "\312" is the single code point 0x312.
      if (!Done() && IsSpace(Peek())) ++pos_;
      AppendUtf8(out, cp);
      return true;
    }
    if (Peek() == '\n' || Peek() == '\r' || Peek() == '\f') return SetError("bad escape");
    out.push_back(Peek());
    ++pos_;
    return true;
  }

  // A name of name characters; with identifier set, it must also be a CSS
  // identifier (optional "-", then no digit).
  bool ParseName(std::string& out, bool identifier) {
    size_t start = pos_;
    if (identifier) {
      if (!Done() && Peek() == '-') {
        out.push_back('-');
        ++pos_;
      }
      if (Done() || !(IsNameStart(static_cast<unsigned char>(Peek())) || Peek() == '\\')) {
        // The cursor goes back over a consumed "-" so that the reported offset and character are
        // those of the start of the name.
        pos_ = start;
        return SetError("expected identifier, found " + (Done() ? std::string("end") : Unexpected()));
      }
    }
    while (!Done()) {
      unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '\\') {
        if (!ParseEscape(out)) return false;
      } else if (IsNameChar(c)) {
        out.push_back(static_cast<char>(c));
        ++pos_;
      } else {
        break;
      }
    }
    // Reached with empty output when identifier is false and no name character follows, as in a
    // bare "#".
    if (out.empty()) return SetError("expected name, found " + Unexpected());
    return true;
  }

  // Starts on the opening quote and ends just after the matching one; the other kind of quote is
  // ordinary text. An empty string is accepted here, unlike an empty name.
  bool ParseString(std::string& out) {
    char quote = Peek();
    ++pos_;
    while (true) {
      if (Done()) return SetError("unterminated string");
      char c = Peek();
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\n' || c == '\r' || c == '\f') return SetError("line break in string");
      if (c == '\\') {
        // Must come before ParseEscape, which rejects a backslash followed by a line break.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') {
          pos_ += 2;  // escaped line break: continuation
          continue;
        }
        if (!ParseEscape(out)) return false;
      } else {
        out.push_back(c);
        ++pos_;
      }
    }
  }

  bool ParseAttribute(Compound& compound) {
    ++pos_;  // '['
    SkipSpace();
    AttrTest test;
    if (!ParseName(test.name, true)) return false;
    // Attribute() compares names exactly, so the lower-casing has to happen here; the value keeps
    // its case.
    test.name = Lower(std::move(test.name));
    SkipSpace();
    if (Done()) return SetError("unterminated attribute selector");
    // No operator: test.op still has its default kExists, so "[href]" asks only for presence.
    if (Peek() == ']') {
      ++pos_;
      compound.tests.push_back(std::move(test));
      return true;
    }
    char c = Peek();
    if (c == '=') {
      test.op = AttrTest::Op::kEquals;
      // The two-character operators need a look at the next byte, so "[a~b]" is an operator error
      // rather than a half-read "~=".
      ++pos_;
    } else if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '=' &&
               (c == '~' || c == '|' || c == '^' || c == '$' || c == '*')) {
      test.op = c == '~'   ? AttrTest::Op::kIncludes
                : c == '|' ? AttrTest::Op::kDashMatch
                : c == '^' ? AttrTest::Op::kPrefix
                : c == '$' ? AttrTest::Op::kSuffix
                           : AttrTest::Op::kSubstring;
      pos_ += 2;
    } else {
      return SetError("expected attribute operator, found " + Unexpected());
    }
    SkipSpace();
    if (Done()) return SetError("unterminated attribute selector");
    if (Peek() == '"' || Peek() == '\'') {
      if (!ParseString(test.value)) return false;
    } else if (!ParseName(test.value, true)) {
      return false;
    }
    SkipSpace();
    if (Done() || Peek() != ']') return SetError("expected \"]\", found " + Unexpected());
    ++pos_;
    compound.tests.push_back(std::move(test));
    return true;
  }

  // Reads an optional type or "*", then any number of #id, .class and [attr] tests, and stops in
  // front of a blank or '>' for Parse to interpret. "#x" and ".x" are stored as ordinary tests on
  // the id and class attributes, so matching needs no special case for them.
  bool ParseCompound(Compound& compound) {
    bool any = false;
    if (!Done() && Peek() == '*') {
      // The tag stays empty, which CompoundMatches takes as any element.
      ++pos_;
      any = true;
    } else if (!Done() && (IsNameStart(static_cast<unsigned char>(Peek())) || Peek() == '-' || Peek() == '\\')) {
      if (!ParseName(compound.tag, true)) return false;
      compound.tag = Lower(std::move(compound.tag));
      any = true;
    }
    while (!Done()) {
      char c = Peek();
      if (c == '#') {
        ++pos_;
        AttrTest test{"id", AttrTest::Op::kEquals, ""};
        // The name after '#' needn't be an identifier, so "#1a" is valid whereas ".1a" is not.
        if (!ParseName(test.value, false)) return false;
        compound.tests.push_back(std::move(test));
      } else if (c == '.') {
        ++pos_;
        AttrTest test{"class", AttrTest::Op::kIncludes, ""};
        if (!ParseName(test.value, true)) return false;
        compound.tests.push_back(std::move(test));
      } else if (c == '[') {
        if (!ParseAttribute(compound)) return false;
      } else if (IsSpace(c) || c == '>') {
        break;
      } else {
        // A comma, ':', '+' or '~' ends up here, which is how lists, pseudo-classes and sibling
        // combinators are refused.
        return SetError(Unexpected());
      }
      any = true;
    }
    // At least one part is required; this catches "> a" and "a > > b", where the loop stops at '>'
    // having read nothing.
    if (!any) return SetError(Done() ? "unexpected end of selector" : Unexpected());
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

// Returns null only when the attribute is absent; one without a value gives "", so presence tests
// can tell the two apart.
const char* Attribute(const GumboNode* node, const std::string& name) {
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == attr->name) return attr->value ? attr->value : "";
  }
  return nullptr;
}

// Compares whole blank-separated words, so "btn" is found in "big btn" but not in "btn-primary". A
// word that itself contains a blank never matches.
bool IncludesWord(std::string_view list, std::string_view word) {
  if (word.empty()) return false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSpace(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !IsSpace(list[i])) ++i;
    if (i > start && list.substr(start, i - start) == word) return true;
  }
  return false;
}

bool TestMatches(const AttrTest& test, const GumboNode* node) {
  const char* raw = Attribute(node, test.name);
  if (!raw) return false;
  std::string_view v(raw);
  const std::string& want = test.value;
  switch (test.op) {
    case AttrTest::Op::kExists:
      return true;
    case AttrTest::Op::kEquals:
      return v == want;
    case AttrTest::Op::kIncludes:
      return IncludesWord(v, want);
    case AttrTest::Op::kDashMatch:
      // "en" matches "en" and "en-US" but not "english": the byte right after the prefix must be
      // '-'.
      return v == want || (v.size() > want.size() && v.substr(0, want.size()) == want && v[want.size()] == '-');
    case AttrTest::Op::kPrefix:
      // An empty prefix, suffix or substring matches nothing; without the check it would match
      // every element that has the attribute.
      return !want.empty() && v.substr(0, want.size()) == want;
    case AttrTest::Op::kSuffix:
      // The size check must precede the subtraction, which would otherwise wrap round and make
      // substr throw.
      return !want.empty() && v.size() >= want.size() && v.substr(v.size() - want.size()) == want;
    case AttrTest::Op::kSubstring:
      return !want.empty() && v.find(want) != std::string_view::npos;
  }
  return false;
}

bool CompoundMatches(const Compound& compound, const GumboNode* node) {
  if (!html::IsElement(node)) return false;
  if (!compound.tag.empty() && html::TagName(node) != compound.tag) return false;
  for (const AttrTest& test : compound.tests) {
    if (!TestMatches(test, node)) return false;
  }
  return true;
}

// Whether parts[0..index] match with parts[index] on node.
bool MatchesFrom(const Selector& sel, size_t index, const GumboNode* node) {
  if (!CompoundMatches(sel.parts[index], node)) return false;
  if (index == 0) return true;
  const Compound& right = sel.parts[index];
  for (const GumboNode* up = node->parent; up && html::IsElement(up); up = up->parent) {
    if (MatchesFrom(sel, index - 1, up)) return true;
    // A child combinator allows only the direct parent, so the climb ends after one try.
    if (right.is_child) return false;
  }
  return false;
}

}  // namespace

base::Result<Selector> ParseSelector(std::string_view text) { return Parser(text).Parse(); }

bool Matches(const Selector& selector, const GumboNode* element) {
  // Keeps size() - 1 below from wrapping round on a selector without parts.
  if (selector.parts.empty()) return false;
  return MatchesFrom(selector, selector.parts.size() - 1, element);
}

}  // namespace reqkit::internal
