// HTML parsing through gumbo and the element queries of Node.
#include <algorithm>
#include <cstdlib>
#include <cstring>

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
  size_t pad;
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
  std::free(large);
}

namespace {

void* ArenaAlloc(void* userdata, size_t size) { return static_cast<Arena*>(userdata)->Allocate(size); }

void ArenaFree(void* userdata, void* ptr) { static_cast<Arena*>(userdata)->Free(ptr); }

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

Node DocumentAccess::Parse(std::string html) {
  auto doc = std::make_shared<Document>();
  doc->source = std::move(html);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = ArenaAlloc;
  options.deallocator = ArenaFree;
  options.userdata = &doc->arena;
  options.max_errors = 0;  // parse errors are not reported; recording them costs quadratic memory
  doc->output = gumbo_parse_with_options(&options, doc->source.data(), doc->source.size());
  Node node;
  node.node_ = doc->output->document;
  node.doc_ = std::move(doc);
  return node;
}

Node ParseHtml(std::string_view html) { return DocumentAccess::Parse(std::string(html)); }

base::Result<Node> Node::Query(std::string_view selector) const {
  if (!err_.empty()) return base::Error{err_};
  if (!node_) return base::Error{"not found rule node"};
  auto compiled = internal::ParseSelector(selector);
  if (!compiled) return compiled.error();
  const auto* root = static_cast<const GumboNode*>(node_);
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
