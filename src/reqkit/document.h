#pragma once
// Internals shared by the HTML files of reqkit: the parsed document and a
// few helpers over gumbo nodes. Not part of the public interface.
#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "reqkit/reqkit.h"

namespace reqkit {

// Memory of one parse. gumbo allocates and frees a great many small
// blocks while it parses; they come from chunks of the arena, and a freed
// block goes to a free list of its size for the next allocation of that
// size. Larger blocks are single allocations of their own. Everything is
// released at once with the document: a walk over the chunks and the large
// blocks, instead of gumbo's recursive destroy (which overflows the stack
// on deeply nested pages).
class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(size_t size);
  void Free(void* ptr);

 private:
  static constexpr size_t kGrain = 16;      // block sizes and alignment
  static constexpr size_t kSmallMax = 512;  // larger blocks stand alone
  static constexpr size_t kClasses = kSmallMax / kGrain + 1;

  struct Chunk;
  struct Large;
  void* NewChunkBlock(size_t bytes);

  char* next_ = nullptr;  // free space of the current chunk
  char* end_ = nullptr;
  size_t chunk_bytes_ = 0;
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  void* free_[kClasses] = {};  // freed small blocks by size class
};

// A parsed HTML tree with the text it was parsed from.
struct Document {
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::string source;  // gumbo keeps pointers into these bytes
  GumboOutput* output = nullptr;
  Arena arena;  // every allocation of the parse
};

// What reqkit's own code needs of a Node beyond its public interface.
struct DocumentAccess {
  // Parses html, which the document keeps without a copy.
  static Node Parse(std::string html);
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
