// HTML parsing through gumbo and the element queries of Node.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/run_token.h"
#include "config/limits.h"

#include "reqkit/document.h"
#include "reqkit/reqkit.h"
#include "reqkit/selector.h"

namespace reqkit {

// A chunk of small blocks, and a block above kSmallMax. Both headers keep
// the payload aligned like malloc's.
struct Arena::Chunk {
  Chunk* next;
  size_t pad;
};

struct Arena::Large {
  Large* prev;
  Large* next;
  size_t size;
  size_t tag;  // kClasses: not a small block
};

// Every block carries its size class in the word before the payload: a
// small block in a header of kGrain bytes, a large one at the end of its
// Large.

Arena::~Arena() {
  while (large_) {
    Large* next = large_->next;
    std::free(large_);
    large_ = next;
  }
  while (chunks_) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
}

void* Arena::NewChunkBlock(size_t bytes) {
  // Chunks double from 8 KiB to 256 KiB: small pages stay small.
  chunk_bytes_ = chunk_bytes_ == 0 ? (8 << 10) : std::min<size_t>(chunk_bytes_ * 2, 256 << 10);
  auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + chunk_bytes_));
  if (!chunk) std::abort();  // gumbo cannot handle a failed allocation either
  held_ += sizeof(Chunk) + chunk_bytes_;
  chunk->next = chunks_;
  chunks_ = chunk;
  next_ = reinterpret_cast<char*>(chunk + 1);
  end_ = next_ + chunk_bytes_;
  char* block = next_;
  next_ += bytes;
  return block;
}

void* Arena::Allocate(size_t size) {
  if (size > kSmallMax) {
    auto* large = static_cast<Large*>(std::malloc(sizeof(Large) + size));
    if (!large) std::abort();
    held_ += sizeof(Large) + size;
    large->size = size;
    large->prev = nullptr;
    large->next = large_;
    large->tag = kClasses;
    if (large_) large_->prev = large;
    large_ = large;
    return large + 1;
  }
  const size_t cls = size == 0 ? 1 : (size + kGrain - 1) / kGrain;
  if (void* reused = free_[cls]) {
    free_[cls] = *static_cast<void**>(reused);
    return reused;
  }
  const size_t bytes = kGrain + cls * kGrain;
  char* block = next_;
  if (static_cast<size_t>(end_ - next_) >= bytes) {
    next_ += bytes;
  } else {
    block = static_cast<char*>(NewChunkBlock(bytes));
  }
  *reinterpret_cast<size_t*>(block + kGrain - sizeof(size_t)) = cls;
  return block + kGrain;
}

void Arena::Free(void* ptr) {
  if (!ptr) return;
  const size_t cls = *reinterpret_cast<size_t*>(static_cast<char*>(ptr) - sizeof(size_t));
  if (cls < kClasses) {
    *static_cast<void**>(ptr) = free_[cls];
    free_[cls] = ptr;
    return;
  }
  Large* large = static_cast<Large*>(ptr) - 1;
  if (large->prev) {
    large->prev->next = large->next;
  } else {
    large_ = large->next;
  }
  if (large->next) large->next->prev = large->prev;
  held_ -= sizeof(Large) + large->size;
  std::free(large);
}

namespace {

// The state of one parse as the allocator sees it. gumbo calls nothing of
// ours while it parses except the allocator, so that is where the bounds
// are kept: every allocation is weighed against the memory budget, and
// every kCheckEvery allocations the run's stop and the nesting depth are
// looked at. A parse over a bound is abandoned with longjmp back to
// GuardedParse: all its memory is in the arena, gumbo holds nothing else,
// and no frame in between has anything to destroy (ours are plain C-style
// functions, the rest is gumbo's C).
struct ParseGuard {
  Arena* arena = nullptr;
  size_t max_bytes = 0;
  int max_depth = 0;
  GumboOutput* output = nullptr;  // gumbo's first allocation
  unsigned count = 0;
  const char* reason = nullptr;  // why the parse was abandoned
  std::jmp_buf jump;
};

constexpr unsigned kCheckEvery = 256;
constexpr const char* kStopped = "stopped by user";
constexpr const char* kTooDeep = "too deep";
constexpr const char* kTooLarge = "too large";

// The nesting depth of the tree gumbo is building, measured along the
// newest elements: from the document, each step goes to the last element
// among the last few children. Elements that are still open (the ones
// gumbo scans for every tag) lie on this path. Stops counting past limit.
// Safe between two allocations: gumbo links a node into the tree only
// once its fields are set, and grows a child list by allocating first.
int OpenDepth(const GumboNode* document, int limit) {
  int depth = 0;
  const GumboNode* node = document;
  while (node && depth <= limit) {
    const GumboVector* kids = html::Children(node);
    if (!kids || kids->length == 0) break;
    const GumboNode* next = nullptr;
    for (unsigned i = kids->length, seen = 0; i > 0 && seen < 4; --i, ++seen) {
      const auto* kid = static_cast<const GumboNode*>(kids->data[i - 1]);
      if (html::IsElement(kid)) {
        next = kid;
        break;
      }
    }
    node = next;
    if (node) ++depth;
  }
  return depth;
}

[[noreturn]] void Abandon(ParseGuard* guard, const char* reason) {
  guard->reason = reason;
  std::longjmp(guard->jump, 1);
}

void* GuardedAlloc(void* userdata, size_t size) {
  auto* guard = static_cast<ParseGuard*>(userdata);
  if (guard->arena->held() + size > guard->max_bytes) Abandon(guard, kTooLarge);
  if (++guard->count % kCheckEvery == 0) {
    if (base::RunStopped()) Abandon(guard, kStopped);
    if (guard->output && guard->output->document &&
        OpenDepth(guard->output->document, guard->max_depth) > guard->max_depth) {
      Abandon(guard, kTooDeep);
    }
  }
  void* block = guard->arena->Allocate(size);
  if (guard->count == 1 && size == sizeof(GumboOutput)) {
    // The output record comes first; its document pointer is set when the
    // next allocation returns, and reads as none until then.
    std::memset(block, 0, size);
    guard->output = static_cast<GumboOutput*>(block);
  }
  return block;
}

void GuardedFree(void* userdata, void* ptr) { static_cast<ParseGuard*>(userdata)->arena->Free(ptr); }

// gumbo_parse_with_options, or nullptr when the guard abandoned it.
GumboOutput* GuardedParse(ParseGuard* guard, const GumboOptions* options, const char* data, size_t size) {
  if (setjmp(guard->jump) != 0) return nullptr;
  return gumbo_parse_with_options(options, data, size);
}

}  // namespace

namespace html {

bool IsElement(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector* Children(const GumboNode* node) {
  if (IsElement(node)) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

std::string TagName(const GumboNode* node) {
  const GumboElement& el = node->v.element;
  std::string name;
  if (el.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(el.tag);
  } else {
    GumboStringPiece piece = el.original_tag;
    if (piece.data && piece.length > 0) {
      gumbo_tag_from_original_text(&piece);
      name.assign(piece.data, piece.length);
    }
  }
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace html

const GumboNode* Document::Root() const {
  std::call_once(parsed_, [this] { Parse(); });
  return output_ ? output_->document : nullptr;
}

void Document::Parse() const {
  const int64_t limit = config::MaxHtmlBytes();
  size_t size = source.size();
  if (static_cast<int64_t>(size) > limit) {
    size = static_cast<size_t>(limit);
    base::LogLine("reqkit: " + label + ": page of " + config::FormatSize(static_cast<int64_t>(source.size())) +
                  ", only its first " + config::FormatSize(limit) + " parsed as HTML (VENNICK_MAX_HTML)");
  }
  ParseGuard guard;
  guard.arena = &arena_;
  guard.max_bytes = static_cast<size_t>(config::MaxHtmlTreeBytes());
  guard.max_depth = config::kMaxHtmlDepth;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = GuardedAlloc;
  options.deallocator = GuardedFree;
  options.userdata = &guard;
  options.max_errors = 0;  // parse errors are not reported; recording them costs quadratic memory
  output_ = GuardedParse(&guard, &options, source.data(), size);
  if (output_) return;
  if (guard.reason == kStopped) {
    error_ = kStopped;
    return;
  }
  if (guard.reason == kTooDeep) {
    error_ = "page not parsed: elements nested deeper than " + std::to_string(config::kMaxHtmlDepth);
  } else {
    error_ = "page not parsed: its HTML tree needs more than " + config::FormatSize(config::MaxHtmlTreeBytes());
  }
  base::LogLine("reqkit: " + label + ": " + error_);
}

Node DocumentAccess::Wrap(std::string html, std::string label) {
  auto doc = std::make_shared<Document>();
  doc->source = std::move(html);
  doc->label = std::move(label);
  Node node;
  node.doc_ = std::move(doc);
  return node;
}

base::Result<const GumboNode*> DocumentAccess::Element(const Node& node) {
  if (!node.err_.empty()) return base::Error{node.err_};
  if (node.node_) return static_cast<const GumboNode*>(node.node_);
  if (!node.doc_) return base::Error{"not found rule node"};
  const GumboNode* root = node.doc_->Root();
  if (!root) return base::Error{node.doc_->error()};
  return root;
}

Node ParseHtml(std::string_view html) { return DocumentAccess::Wrap(std::string(html), "page"); }

base::Result<Node> Node::Query(std::string_view selector) const {
  auto element = DocumentAccess::Element(*this);
  if (!element) return element.error();
  auto compiled = internal::ParseSelector(selector);
  if (!compiled) return compiled.error();
  const GumboNode* root = element.value();
  const GumboNode* found =
      html::FindDescendant(root, [&](const GumboNode* n) { return internal::Matches(compiled.value(), n); });
  if (!found) return base::Error{"not found rule node"};
  Node out = *this;
  out.node_ = found;
  return out;
}

namespace {

// A child's data: the text of a text or comment node, the tag name of an
// element; "" for anything with attributes.
std::string ChildPiece(const GumboNode* child) {
  switch (child->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_COMMENT:
      return child->v.text.text ? child->v.text.text : "";
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      if (child->v.element.attributes.length > 0) return "";
      return html::TagName(child);
    default:
      return "";
  }
}

}  // namespace

base::Result<std::string> Node::QueryText(std::string_view selector) const {
  auto found = Query(selector);
  if (!found) return found.error();
  const auto* node = static_cast<const GumboNode*>(found->node_);
  const GumboVector* kids = html::Children(node);
  std::string text;
  if (kids && kids->length > 0) {
    const auto* first = static_cast<const GumboNode*>(kids->data[0]);
    const auto* last = static_cast<const GumboNode*>(kids->data[kids->length - 1]);
    std::string piece = ChildPiece(first);
    if (!piece.empty()) text = piece;
    if (last != first) {
      std::string tail = ChildPiece(last);
      if (!tail.empty()) text = text.empty() ? tail : text + " " + tail;
    }
  }
  if (text.empty()) return found->OuterHtml();
  return text;
}

base::Result<std::string> Node::QueryAttr(std::string_view selector, std::string_view name) const {
  auto found = Query(selector);
  if (!found) return found.error();
  const auto* node = static_cast<const GumboNode*>(found->node_);
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == attr->name) return std::string(attr->value);
  }
  return std::string();
}

std::string Node::Title() const {
  auto text = QueryText("title");
  return text ? text.value() : std::string();
}

}  // namespace reqkit
