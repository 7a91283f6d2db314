// HTML parsing through gumbo and the element queries of Node.
#include <cstdlib>
#include <cstring>

#include "reqkit/document.h"
#include "reqkit/reqkit.h"
#include "reqkit/selector.h"

namespace reqkit {

// Every allocation gumbo makes carries this header, linking it into the
// document's list of live blocks. The union keeps the payload aligned like
// malloc's.
struct Block {
  union {
    struct {
      Block* prev;
      Block* next;
    } link;
    std::max_align_t align;
  };
};

namespace {

void* ArenaAlloc(void* userdata, size_t size) {
  auto* doc = static_cast<Document*>(userdata);
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!block) std::abort();  // gumbo cannot handle a failed allocation either
  block->link.prev = nullptr;
  block->link.next = doc->blocks;
  if (doc->blocks) doc->blocks->link.prev = block;
  doc->blocks = block;
  return block + 1;
}

void ArenaFree(void* userdata, void* ptr) {
  if (!ptr) return;
  auto* doc = static_cast<Document*>(userdata);
  Block* block = static_cast<Block*>(ptr) - 1;
  if (block->link.prev) {
    block->link.prev->link.next = block->link.next;
  } else {
    doc->blocks = block->link.next;
  }
  if (block->link.next) block->link.next->link.prev = block->link.prev;
  std::free(block);
}

}  // namespace

Document::~Document() {
  while (blocks) {
    Block* next = blocks->link.next;
    std::free(blocks);
    blocks = next;
  }
}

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

Node ParseHtml(std::string_view html) {
  auto doc = std::make_shared<Document>();
  doc->source.assign(html);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = ArenaAlloc;
  options.deallocator = ArenaFree;
  options.userdata = doc.get();
  options.max_errors = 0;  // parse errors are not reported; recording them costs quadratic memory
  doc->output = gumbo_parse_with_options(&options, doc->source.data(), doc->source.size());
  Node node;
  node.node_ = doc->output->document;
  node.doc_ = std::move(doc);
  return node;
}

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
