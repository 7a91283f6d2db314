#pragma once
// Internals shared by the HTML files of reqkit: the parsed document and a
// few helpers over gumbo nodes. Not part of the public interface.
#include <gumbo.h>

#include <cstddef>
#include <mutex>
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
// on deeply nested pages), and also when a parse is abandoned half-way.
class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(size_t size);
  void Free(void* ptr);
  // Bytes taken from the system and not yet given back.
  size_t held() const { return held_; }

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
  size_t held_ = 0;
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  void* free_[kClasses] = {};  // freed small blocks by size class
};

// A page and, once somebody queries it, its parsed HTML tree. The parse
// happens on the first query, on the querying thread, and at most once: a
// page that is only read as text (custom requests, pushes, JSON answers) is
// never parsed. What is parsed is bounded (config/limits.h): the first
// MaxHtmlBytes() of the page; a tree over MaxHtmlTreeBytes() or deeper
// than kMaxHtmlDepth, or a stop of the run doing the parse, abandons it,
// and every query then fails with the reason.
struct Document {
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The document node of the tree, parsing first if needed; nullptr with
  // error() set when the parse was abandoned. Thread-safe.
  const GumboNode* Root() const;
  // Why the parse was abandoned, "" when it was not (or has not run).
  const std::string& error() const { return error_; }

  std::string source;  // gumbo keeps pointers into these bytes
  std::string label;   // names the page in log lines (its URL)

 private:
  void Parse() const;

  mutable std::once_flag parsed_;
  mutable GumboOutput* output_ = nullptr;
  mutable std::string error_;
  mutable Arena arena_;  // every allocation of the parse
};

// What reqkit's own code needs of a Node beyond its public interface.
struct DocumentAccess {
  // A node for the document of html, which is kept without a copy and
  // parsed when first queried; label names it in log lines.
  static Node Wrap(std::string html, std::string label);
  // The gumbo node a Node stands for, parsing its document if needed; the
  // parse's refusal, or "not found rule node" for an empty Node.
  static base::Result<const GumboNode*> Element(const Node& node);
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
