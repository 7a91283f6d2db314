// Outer HTML of a node, written as the HTML fragment serialisation
// algorithm does: attribute values and text escaped, void elements without
// an end tag, raw-text elements (script, style, ...) written verbatim.
#include <utility>
#include <vector>

#include "reqkit/document.h"
#include "reqkit/reqkit.h"

namespace reqkit {
namespace {

// Judges the name alone; the caller must also check for the HTML namespace before leaving out an
// end tag.
bool IsVoid(const std::string& tag) {
  static const char* const kVoid[] = {"area", "base",  "basefont", "bgsound", "br",    "col",
                                      "embed", "frame", "hr",      "img",     "input", "keygen",
                                      "link",  "meta",  "param",   "source",  "track", "wbr"};
  for (const char* v : kVoid) {
    if (tag == v) return true;
  }
  return false;
}

bool IsRawText(const std::string& tag) {
  static const char* const kRaw[] = {"style",    "script",    "xmp",      "iframe",
                                     "noembed",  "noframes",  "plaintext", "noscript"};
  for (const char* v : kRaw) {
    if (tag == v) return true;
  }
  return false;
}

// Goes through the text once, so the '&' of an entity just written isn't escaped again. A double
// quote is replaced only in attribute values, where it would end the value; in text it stays.
void Escape(std::string& out, std::string_view text, bool attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out.push_back(c);
    }
  }
}

// The qualified name as written: tag names of SVG elements keep their
// camel case, everything else is lower case.
std::string QualifiedTag(const GumboNode* node) {
  std::string name = html::TagName(node);
  if (node->v.element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece piece{name.data(), name.size()};
    // The lookup returns null for names without a special spelling, which then stay as they are;
    // "foreignobject" becomes "foreignObject".
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) name = svg;
  }
  return name;
}

std::string AttributeName(const GumboAttribute* attr) {
  std::string name = attr->name;
  switch (attr->attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return "xlink:" + name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return "xml:" + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      // The plain declaration xmlns="..." is in this namespace too and must not turn into
      // "xmlns:xmlns".
      return name == "xmlns" ? name : "xmlns:" + name;
    default:
      return name;
  }
}

void StartTag(std::string& out, const GumboNode* node, const std::string& tag) {
  out += '<';
  out += tag;
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    out += ' ';
    out += AttributeName(attr);
    out += "=\"";
    // An attribute without a value is written as name="".
    Escape(out, attr->value ? attr->value : "", true);
    out += '"';
  }
  out += '>';
}

// Writes a leaf node (anything without children) into out.
void Leaf(std::string& out, const GumboNode* node, bool raw_parent) {
  const char* text = node->v.text.text ? node->v.text.text : "";
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
      if (raw_parent) {
        out += text;
      } else {
        Escape(out, text, false);
      }
      break;
    case GUMBO_NODE_CDATA:
      out += "<![CDATA[";
      out += text;
      out += "]]>";
      break;
    case GUMBO_NODE_COMMENT:
      out += "<!--";
      out += text;
      out += "-->";
      break;
    default:
      break;
  }
}

}  // namespace

// Walks the tree with an explicit stack instead of recursion, so deep nesting doesn't use up the
// call stack. enter writes a node's opening part and pushes a frame if children may follow; the
// loop feeds it one child at a time and writes the end tag once a frame has none left. When the
// element can't be obtained, the result is an empty string.
std::string Node::OuterHtml() const {
  std::string out;
  auto element = DocumentAccess::Element(*this);
  if (!element) return out;
  // Frames of open elements: the node, its tag, the next child to write.
  struct Frame {
    const GumboNode* node;
    std::string tag;
    unsigned next;
  };
  std::vector<Frame> stack;
  auto enter = [&](const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) {
      stack.push_back({node, "", 0});
      return;
    }
    if (!html::IsElement(node)) {
      // Whether text is written raw depends on its direct parent, the top frame. The namespace
      // counts as well: text in an SVG style element is escaped, in an HTML one it isn't.
      bool raw = !stack.empty() && IsRawText(stack.back().tag) &&
                 stack.back().node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
      Leaf(out, node, raw);
      return;
    }
    std::string tag = QualifiedTag(node);
    StartTag(out, node, tag);
    // Without a frame, no children are visited and no end tag is written; if this is the root, the
    // loop below doesn't run at all.
    if (IsVoid(tag) && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) return;
    stack.push_back({node, std::move(tag), 0});
  };
  const GumboNode* root = element.value();
  // The doctype is taken from fields of the document node, so it is written here ahead of the
  // children.
  if (root->type == GUMBO_NODE_DOCUMENT && root->v.document.has_doctype) {
    out += "<!DOCTYPE ";
    out += root->v.document.name ? root->v.document.name : "";
    out += '>';
  }
  enter(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector* kids = html::Children(top.node);
    if (top.next < kids->length) {
      // next is advanced before enter runs, because enter may push a frame and reallocate the
      // stack, leaving top dangling. For the same reason the loop continues at once and fetches
      // top again.
      enter(static_cast<const GumboNode*>(kids->data[top.next++]));
      continue;
    }
    // A document frame only holds children and has no tag to close.
    if (top.node->type != GUMBO_NODE_DOCUMENT) {
      out += "</";
      out += top.tag;
      out += '>';
    }
    stack.pop_back();
  }
  return out;
}

}  // namespace reqkit
