/*
 * Wraps libxml2 as Node and Document. Document owns the libxml2 tree through doc_, and each Node
 * is a bare pointer into that tree, valid only while the tree lives and its node stays in it.
 * Parsing feeds libxml2 through a read callback that hands over the head bytes, then the rest of a
 * stream, piece by piece. It may force GB18030 for declared GB2312 or GBK, caps logged parser
 * messages per parse, and replaces doc_ only on success. Navigation skips white-space-only text
 * nodes. Saving writes through a libxml2 save context into a memory buffer, and SaveToFile then
 * writes those bytes atomically.
 */
#include "platform/xml/XmlDom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/log/Log.h"
#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Streams.h"

namespace xml {
namespace {

// Largest document we accept; engine files are a few megabytes.
constexpr size_t kMaxDocumentBytes = 256u * 1024 * 1024;

// Called by both the constructor and Parse, so the parser is initialised before any libxml2 call,
// from whichever thread comes first.
void InitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Files declared in the narrower Chinese code pages are read with their
// superset, so characters outside the declared set survive. Chosen per
// parse: an encoding alias would change every libxml2 user in the process.
const char* ParseEncoding(std::string_view bytes)
{
    // Only the first 256 bytes are examined, the size of the head LoadStream reads.
    const std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 256));
    // The declaration must start at byte 0; with a byte-order mark in front this answers null and
    // libxml2 picks the encoding itself.
    if (head.substr(0, 5) != "<?xml")
        return nullptr;
    // When "?>" is absent, end is npos and the whole head is searched.
    const size_t end = head.find("?>");
    const size_t at = head.substr(0, end).find("encoding");
    if (at == std::string_view::npos)
        return nullptr;
    size_t open = head.find_first_of("\"'", at);
    if (open == std::string_view::npos || open >= end)
        return nullptr;
    // The closing quote must match the opening one. Example: encoding='gbk' yields "GBK" after
    // upper-casing, which selects "GB18030".
    const size_t close = head.find(head[open], open + 1);
    if (close == std::string_view::npos)
        return nullptr;
    std::string name(head.substr(open + 1, close - open - 1));
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "GB2312" || name == "GBK" ? "GB18030" : nullptr;
}

// libxml2's own messages for one parse go to our log, a few per document:
// a hostile file must not flood it.
constexpr int kLoggedParseMessages = 5;

// Per-parse message counter, hung on the parser context's _private by Parse.
struct TParseLog {
    int Count = 0;
};

// The data argument is taken as the parser context, whose _private points at this parse's
// TParseLog.
void LogParseMessage(void* data, xmlErrorPtr error)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
    auto* log = ctxt ? static_cast<TParseLog*>(ctxt->_private) : nullptr;
    // The count rises on every call, so the sixth message sees Count 5 and is dropped.
    if (!error || !log || log->Count++ >= kLoggedParseMessages)
        return;
    std::string text = error->message ? error->message : "unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const char* level = error->level == XML_ERR_WARNING ? "XML warning" : "XML error";
    // Trailing newlines and spaces were stripped; the text goes from UTF-8 to the process code
    // page.
    logging::NameValue(level, "line " + std::to_string(error->line) + ": " + Utf8ToAnsi(text));
}

std::u16string FromXml(const xmlChar* s)
{
    return s ? Utf8ToWide(reinterpret_cast<const char*>(s)) : std::u16string();
}

std::string ToXml(const std::u16string& s)
{
    return WideToUtf8(s);
}

// The pointer is valid only while s lives; callers pass temporaries that last until the end of the
// full expression.
const xmlChar* X(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

// Only plain text nodes can be blank; CDATA never counts, and empty content does.
bool IsBlank(const xmlNode* n)
{
    if (n->type != XML_TEXT_NODE)
        return false;
    for (const xmlChar* p = n->content; p && *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    }
    return true;
}

// Releases a string allocated by libxml2 when the scope ends.
struct XmlString {
    xmlChar* s;
    ~XmlString() { xmlFree(s); }
};

}  // namespace

// CDATA sections are reported as text; comments, processing instructions and the rest are Other.
NodeType Node::Type() const
{
    if (!node_)
        return NodeType::Other;
    switch (node_->type) {
    case XML_ELEMENT_NODE:
        return NodeType::Element;
    case XML_ATTRIBUTE_NODE:
        return NodeType::Attribute;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return NodeType::Text;
    default:
        return NodeType::Other;
    }
}

std::u16string Node::Name() const
{
    return node_ ? FromXml(node_->name) : std::u16string();
}

// For an element, libxml2 concatenates the text of all its descendants into a fresh string, freed
// by XmlString.
std::u16string Node::Text() const
{
    if (!node_)
        return {};
    XmlString content{xmlNodeGetContent(node_)};
    return FromXml(content.s);
}

std::string Node::NameAnsi() const
{
    return node_ && node_->name ? Utf8ToAnsi(reinterpret_cast<const char*>(node_->name)) : std::string();
}

std::string Node::TextAnsi() const
{
    if (!node_)
        return {};
    // A text node or an attribute with one text child holds its value in
    // place; only mixed content needs libxml2 to assemble a copy.
    if ((node_->type == XML_TEXT_NODE || node_->type == XML_CDATA_SECTION_NODE) && node_->content)
        return Utf8ToAnsi(reinterpret_cast<const char*>(node_->content));
    // An attribute's value, or an element with a single text child, is read straight from that
    // child without a copy.
    const xmlNode* only = node_->children;
    if (only && !only->next && only->type == XML_TEXT_NODE && only->content)
        return Utf8ToAnsi(reinterpret_cast<const char*>(only->content));
    XmlString content{xmlNodeGetContent(node_)};
    return content.s ? Utf8ToAnsi(reinterpret_cast<const char*>(content.s)) : std::string();
}

std::string_view Node::NameUtf8() const
{
    return node_ && node_->name ? std::string_view(reinterpret_cast<const char*>(node_->name)) : std::string_view();
}

// True with an empty view for a null node or one without children. False when there is more than
// one child or the child is not text; for example, <a>x<b/>y</a> is false.
bool Node::TextInPlace(std::string_view& utf8) const
{
    utf8 = {};
    if (!node_)
        return true;
    const xmlChar* content = nullptr;
    if (node_->type == XML_TEXT_NODE || node_->type == XML_CDATA_SECTION_NODE) {
        content = node_->content;
    } else {
        const xmlNode* only = node_->children;
        if (!only)
            return true;
        if (only->next || only->type != XML_TEXT_NODE)
            return false;
        content = only->content;
    }
    if (content)
        utf8 = reinterpret_cast<const char*>(content);
    return true;
}

std::vector<Node> Node::Children() const
{
    std::vector<Node> out;
    // An attribute's children are its value text, not child nodes, so none are reported.
    if (!node_ || node_->type == XML_ATTRIBUTE_NODE)
        return out;
    for (xmlNode* c = node_->children; c; c = c->next) {
        if (!IsBlank(c))
            out.emplace_back(c);
    }
    return out;
}

Node Node::FirstChild() const
{
    if (!node_ || node_->type == XML_ATTRIBUTE_NODE)
        return Node();
    xmlNode* c = node_->children;
    while (c && IsBlank(c))
        c = c->next;
    return Node(c);
}

Node Node::FirstAttribute() const
{
    // The attribute list is cast to xmlNode; Type, Name and the walks read only the leading fields
    // that libxml2's xmlAttr shares with xmlNode.
    return Node(node_ && node_->type == XML_ELEMENT_NODE ? reinterpret_cast<xmlNode*>(node_->properties) : nullptr);
}

Node Node::NextSibling() const
{
    if (!node_)
        return Node();
    // From an attribute, the next node is taken from the attribute list, never from the element's
    // children.
    if (node_->type == XML_ATTRIBUTE_NODE)
        return Node(reinterpret_cast<xmlNode*>(reinterpret_cast<xmlAttr*>(node_)->next));
    xmlNode* c = node_->next;
    while (c && IsBlank(c))
        c = c->next;
    return Node(c);
}

std::vector<Node> Node::Attributes() const
{
    std::vector<Node> out;
    if (!node_ || node_->type != XML_ELEMENT_NODE)
        return out;
    for (xmlAttr* a = node_->properties; a; a = a->next)
        out.emplace_back(reinterpret_cast<xmlNode*>(a));
    return out;
}

bool Node::HasAttributes() const
{
    return node_ && node_->type == XML_ELEMENT_NODE && node_->properties;
}

std::optional<std::u16string> Node::Attribute(const std::u16string& name) const
{
    if (!node_ || node_->type != XML_ELEMENT_NODE)
        return std::nullopt;
    const std::string n = ToXml(name);
    // Checked first so a missing attribute answers nullopt while a present empty one answers an
    // empty string.
    if (!xmlHasProp(node_, X(n)))
        return std::nullopt;
    XmlString v{xmlGetProp(node_, X(n))};
    return FromXml(v.s);
}

bool Node::IsTextElement() const
{
    // An empty element is not a text element. <a><![CDATA[x]]>y</a> is, since CDATA counts as
    // text.
    if (!node_ || node_->type != XML_ELEMENT_NODE || !node_->children)
        return false;
    for (xmlNode* c = node_->children; c; c = c->next) {
        if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE)
            return false;
    }
    return true;
}

Node Node::AppendElement(const std::u16string& name)
{
    if (!node_)
        return Node();
    const std::string n = ToXml(name);
    return Node(xmlNewChild(node_, nullptr, X(n), nullptr));
}

Node Node::AppendText(const std::u16string& text)
{
    if (!node_)
        return Node();
    const std::string t = ToXml(text);
    // The text node is made in this node's document, then linked as its last child.
    xmlNode* added = xmlAddChild(node_, xmlNewDocText(node_->doc, X(t)));
    return Node(added);
}

void Node::SetAttribute(const std::u16string& name, const std::u16string& value)
{
    if (!node_ || node_->type != XML_ELEMENT_NODE)
        return;
    // libxml2 replaces the value of an attribute that already exists rather than adding a second
    // one.
    xmlSetProp(node_, X(ToXml(name)), X(ToXml(value)));
}

void Document::Free::operator()(_xmlDoc* doc) const
{
    xmlFreeDoc(doc);
}

Document::Document()
{
    InitOnce();
    doc_.reset(xmlNewDoc(X("1.0")));
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

void Document::LoadBytes(const std::string& bytes)
{
    // The whole string is the head, so no stream is read; the encoding rules of ParseEncoding
    // apply.
    Parse(bytes, nullptr, 0, false);
}

void Document::LoadUtf8Text(const std::string& utf8)
{
    // utf8Text forces UTF-8 and ignores any declaration.
    Parse(utf8, nullptr, 0, true);
}

namespace {

// What the parser reads: the bytes at hand first, then the rest of a
// stream. Handed over in the parser's own small pieces, so a large
// document is never copied whole, neither by us nor inside libxml2.
struct TParseInput {
    std::string_view Head;
    TStream* Rest = nullptr;
    int64_t RestLeft = 0;
    // Exceptions must not cross libxml2's C frames, so a stream failure is stored here and
    // rethrown once the parse returns.
    std::exception_ptr Error;  // a stream that failed; raised after the parse
};

// Returns the number of bytes written to buffer, 0 at the end and -1 on failure; the head is
// handed out first, then at most RestLeft bytes of the stream.
int ReadParseInput(void* context, char* buffer, int len)
{
    auto* in = static_cast<TParseInput*>(context);
    if (len <= 0)
        return 0;
    if (!in->Head.empty()) {
        const size_t n = std::min(in->Head.size(), static_cast<size_t>(len));
        std::memcpy(buffer, in->Head.data(), n);
        in->Head.remove_prefix(n);
        return static_cast<int>(n);
    }
    if (!in->Rest || in->RestLeft <= 0)
        return 0;
    try {
        const int64_t n = in->Rest->Read(buffer, std::min<int64_t>(len, in->RestLeft));
        // RestLeft says bytes remain, so a zero or negative read is treated as a failure, not as
        // the end.
        if (n <= 0)
            throw EReadError("Stream read error");
        in->RestLeft -= n;
        return static_cast<int>(n);
    } catch (...) {
        in->Error = std::current_exception();
        return -1;
    }
}

}  // namespace

void Document::Parse(std::string_view head, TStream* rest, int64_t restBytes, bool utf8Text)
{
    InitOnce();
    // Checked before any parsing; restBytes is widened so the sum is done in 64 bits.
    if (head.size() + static_cast<uint64_t>(restBytes) > kMaxDocumentBytes)
        throw EXmlParseError("XML document too large");
    // No network, no external entities or DTDs, no entity substitution.
    int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_COMPACT;
    // An encoding chosen here holds for the whole document: libxml2 would
    // switch to the declared one when it reads the declaration, for every
    // byte it has not converted yet.
    const char* encoding = utf8Text ? "UTF-8" : ParseEncoding(head);
    // Keeps libxml2 from switching to the declared encoding once it reads the declaration.
    if (encoding)
        options |= XML_PARSE_IGNORE_ENC;
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt)
        throw EXmlParseError("XML parser unavailable");
    TParseLog log;
    // The log lives on this stack frame, which outlives the context freed at scope end.
    ctxt->_private = &log;
    ctxt->sax->serror = LogParseMessage;
    // Refuse what the options already rule out, should a document ask anyway.
    ctxt->sax->resolveEntity = nullptr;
    ctxt->sax->externalSubset = nullptr;
    TParseInput input{head, rest, restBytes, nullptr};
    xmlDoc* doc = xmlCtxtReadIO(ctxt.get(), ReadParseInput, nullptr, &input, nullptr, encoding, options);
    // A stream failure takes precedence over any parse error it caused, and any partial document
    // is discarded.
    if (input.Error) {
        if (doc)
            xmlFreeDoc(doc);
        std::rethrow_exception(input.Error);
    }
    // wellFormed also catches a tree that libxml2 built in spite of errors.
    if (!doc || !ctxt->wellFormed) {
        if (doc)
            xmlFreeDoc(doc);
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        std::string message = "XML parse error";
        if (err && err->message) {
            message += " at line " + std::to_string(err->line) + ": " + err->message;
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
        }
        throw EXmlParseError(Utf8ToAnsi(message));
    }
    // doc_ changes only here, so a failed load throws and leaves the previous content intact.
    doc_.reset(doc);
}

void Document::LoadFile(const std::string& osPath)
{
    TFileStream file(OsPathToAnsi(osPath), fmOpenRead | fmShareDenyNone);
    LoadStream(file);
}

void Document::LoadStream(TStream& stream)
{
    // Reads from the stream's current position, not from its start.
    const int64_t left = stream.Size() - stream.Position();
    if (left < 0 || static_cast<uint64_t>(left) > kMaxDocumentBytes)
        throw EXmlParseError("XML document too large");
    // The head decides the encoding; the rest goes to the parser as it reads.
    char head[256];
    // Example: a 100-byte stream gives a 100-byte head and 0 bytes of rest; a 10 KB one gives 256
    // and the remainder.
    const int64_t headBytes = std::min<int64_t>(left, sizeof head);
    if (headBytes > 0)
        stream.ReadBuffer(head, headBytes);
    Parse(std::string_view(head, static_cast<size_t>(headBytes)), &stream, left - headBytes, false);
}

bool Document::Empty() const
{
    return !doc_ || !xmlDocGetRootElement(doc_.get());
}

Node Document::DocumentElement() const
{
    return Node(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr);
}

// The old root is freed, so any Node still pointing into it is left dangling.
Node Document::CreateRoot(const std::u16string& name)
{
    xmlNode* root = xmlNewDocNode(doc_.get(), nullptr, X(ToXml(name)), nullptr);
    xmlNode* old = xmlDocSetRootElement(doc_.get(), root);
    if (old)
        xmlFreeNode(old);
    return Node(root);
}

std::string Document::SaveToBytes(const std::string& encoding, bool indent) const
{
    // An unknown encoding is refused here: libxml2 would print its complaint
    // on stderr.
    if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str()))
        xmlCharEncCloseFunc(handler);
    else
        throw EWriteError("Cannot write XML in encoding " + encoding);
    std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer(xmlBufferCreate(), xmlBufferFree);
    std::unique_ptr<xmlSaveCtxt, int (*)(xmlSaveCtxtPtr)> save(
        buffer ? xmlSaveToBuffer(buffer.get(), encoding.c_str(), indent ? XML_SAVE_FORMAT : 0) : nullptr, xmlSaveClose);
    if (!save || xmlSaveDoc(save.get(), doc_.get()) < 0 || xmlSaveFlush(save.get()) < 0)
        throw EWriteError("Cannot write XML in encoding " + encoding);
    // Closing the save context flushes anything still pending into the buffer before it is read.
    save.reset();  // flushes the rest into the buffer
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get())));
}

void Document::SaveToFile(const std::string& osPath, const std::string& encoding, bool indent) const
{
    // The bytes are built completely before the file is touched, so an encoding or write failure
    // leaves osPath unchanged.
    WriteFileAtomically(osPath, SaveToBytes(encoding, indent));
}

}  // namespace xml
