#include "platform/xml/XmlDom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstdio>
#include <mutex>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Streams.h"

namespace xml {
namespace {

// Largest document we accept; engine files are a few megabytes.
constexpr size_t kMaxDocumentBytes = 256u * 1024 * 1024;

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Files declared in the narrower Chinese code pages are read with the
    // superset, so characters outside the declared set survive.
    xmlAddEncodingAlias("GB18030", "GB2312");
    xmlAddEncodingAlias("GB18030", "GBK");
    // No entity loader reaches outside the document.
    xmlSetExternalEntityLoader([](const char*, const char*, xmlParserCtxtPtr) -> xmlParserInputPtr { return nullptr; });
  });
}

std::u16string FromXml(const xmlChar* s) {
  return s ? Utf8ToWide(reinterpret_cast<const char*>(s)) : std::u16string();
}

std::string ToXml(const std::u16string& s) { return WideToUtf8(s); }

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool IsBlank(const xmlNode* n) {
  if (n->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = n->content; p && *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

struct XmlString {
  xmlChar* s;
  ~XmlString() { xmlFree(s); }
};

}  // namespace

NodeType Node::Type() const {
  if (!node_) return NodeType::Other;
  switch (node_->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: return NodeType::Text;
    default: return NodeType::Other;
  }
}

std::u16string Node::Name() const { return node_ ? FromXml(node_->name) : std::u16string(); }

std::u16string Node::Text() const {
  if (!node_) return {};
  XmlString content{xmlNodeGetContent(node_)};
  return FromXml(content.s);
}

std::string Node::NameAnsi() const {
  return node_ && node_->name ? Utf8ToAnsi(reinterpret_cast<const char*>(node_->name)) : std::string();
}

std::string Node::TextAnsi() const {
  if (!node_) return {};
  // A text node or an attribute with one text child holds its value in
  // place; only mixed content needs libxml2 to assemble a copy.
  if ((node_->type == XML_TEXT_NODE || node_->type == XML_CDATA_SECTION_NODE) && node_->content)
    return Utf8ToAnsi(reinterpret_cast<const char*>(node_->content));
  const xmlNode* only = node_->children;
  if (only && !only->next && only->type == XML_TEXT_NODE && only->content)
    return Utf8ToAnsi(reinterpret_cast<const char*>(only->content));
  XmlString content{xmlNodeGetContent(node_)};
  return content.s ? Utf8ToAnsi(reinterpret_cast<const char*>(content.s)) : std::string();
}

std::vector<Node> Node::Children() const {
  std::vector<Node> out;
  if (!node_ || node_->type == XML_ATTRIBUTE_NODE) return out;
  for (xmlNode* c = node_->children; c; c = c->next) {
    if (!IsBlank(c)) out.emplace_back(c);
  }
  return out;
}

Node Node::FirstChild() const {
  if (!node_ || node_->type == XML_ATTRIBUTE_NODE) return Node();
  xmlNode* c = node_->children;
  while (c && IsBlank(c)) c = c->next;
  return Node(c);
}

Node Node::FirstAttribute() const {
  return Node(node_ && node_->type == XML_ELEMENT_NODE ? reinterpret_cast<xmlNode*>(node_->properties) : nullptr);
}

Node Node::NextSibling() const {
  if (!node_) return Node();
  if (node_->type == XML_ATTRIBUTE_NODE) return Node(reinterpret_cast<xmlNode*>(reinterpret_cast<xmlAttr*>(node_)->next));
  xmlNode* c = node_->next;
  while (c && IsBlank(c)) c = c->next;
  return Node(c);
}

std::vector<Node> Node::Attributes() const {
  std::vector<Node> out;
  if (!node_ || node_->type != XML_ELEMENT_NODE) return out;
  for (xmlAttr* a = node_->properties; a; a = a->next) out.emplace_back(reinterpret_cast<xmlNode*>(a));
  return out;
}

bool Node::HasAttributes() const { return node_ && node_->type == XML_ELEMENT_NODE && node_->properties; }

std::optional<std::u16string> Node::Attribute(const std::u16string& name) const {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return std::nullopt;
  const std::string n = ToXml(name);
  if (!xmlHasProp(node_, X(n))) return std::nullopt;
  XmlString v{xmlGetProp(node_, X(n))};
  return FromXml(v.s);
}

bool Node::IsTextElement() const {
  if (!node_ || node_->type != XML_ELEMENT_NODE || !node_->children) return false;
  for (xmlNode* c = node_->children; c; c = c->next) {
    if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) return false;
  }
  return true;
}

Node Node::AppendElement(const std::u16string& name) {
  if (!node_) return Node();
  const std::string n = ToXml(name);
  return Node(xmlNewChild(node_, nullptr, X(n), nullptr));
}

Node Node::AppendText(const std::u16string& text) {
  if (!node_) return Node();
  const std::string t = ToXml(text);
  xmlNode* added = xmlAddChild(node_, xmlNewDocText(node_->doc, X(t)));
  return Node(added);
}

void Node::SetAttribute(const std::u16string& name, const std::u16string& value) {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return;
  xmlSetProp(node_, X(ToXml(name)), X(ToXml(value)));
}

void Document::Free::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

Document::Document() {
  InitOnce();
  doc_.reset(xmlNewDoc(X("1.0")));
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

void Document::LoadBytes(const std::string& bytes) { Parse(bytes, false); }

void Document::LoadUtf8Text(const std::string& utf8) { Parse(utf8, true); }

void Document::Parse(const std::string& bytes, bool utf8Text) {
  InitOnce();
  if (bytes.size() > kMaxDocumentBytes) throw EXmlParseError("XML document too large");
  int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
  if (utf8Text) options |= XML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) throw EXmlParseError("XML parser unavailable");
  xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                  utf8Text ? "UTF-8" : nullptr, options);
  if (!doc || !ctxt->wellFormed) {
    if (doc) xmlFreeDoc(doc);
    const xmlError* err = xmlCtxtGetLastError(ctxt.get());
    std::string message = "XML parse error";
    if (err && err->message) {
      message += " at line " + std::to_string(err->line) + ": " + err->message;
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    }
    throw EXmlParseError(Utf8ToAnsi(message));
  }
  doc_.reset(doc);
}

void Document::LoadFile(const std::string& osPath) {
  TFileStream file(OsPathToAnsi(osPath), fmOpenRead | fmShareDenyNone);
  LoadStream(file);
}

void Document::LoadStream(TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  if (left < 0 || static_cast<uint64_t>(left) > kMaxDocumentBytes) throw EXmlParseError("XML document too large");
  std::string bytes(static_cast<size_t>(left), '\0');
  if (left > 0) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  LoadBytes(bytes);
}

bool Document::Empty() const { return !doc_ || !xmlDocGetRootElement(doc_.get()); }

Node Document::DocumentElement() const { return Node(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr); }

Node Document::CreateRoot(const std::u16string& name) {
  xmlNode* root = xmlNewDocNode(doc_.get(), nullptr, X(ToXml(name)), nullptr);
  xmlNode* old = xmlDocSetRootElement(doc_.get(), root);
  if (old) xmlFreeNode(old);
  return Node(root);
}

std::string Document::SaveToBytes(const std::string& encoding, bool indent) const {
  xmlChar* out = nullptr;
  int size = 0;
  const int oldIndent = xmlIndentTreeOutput;
  xmlIndentTreeOutput = indent ? 1 : 0;
  xmlDocDumpFormatMemoryEnc(doc_.get(), &out, &size, encoding.c_str(), indent ? 1 : 0);
  xmlIndentTreeOutput = oldIndent;
  XmlString holder{out};
  if (!out) throw EWriteError("Cannot write XML in encoding " + encoding);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
}

void Document::SaveToFile(const std::string& osPath, const std::string& encoding, bool indent) const {
  const std::string bytes = SaveToBytes(encoding, indent);
  const std::string temp = osPath + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) throw EFCreateError("Cannot create file " + OsPathToAnsi(osPath));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), osPath.c_str()) != 0) {
    std::remove(temp.c_str());
    throw EFCreateError("Cannot write file " + OsPathToAnsi(osPath));
  }
}

}  // namespace xml
