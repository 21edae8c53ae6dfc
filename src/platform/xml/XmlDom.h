#pragma once
// The DOM document service over libxml2: documents from a file, a stream or
// a string; element, attribute and text nodes; writing with add-child and
// set-attribute; saving with indentation in a chosen encoding.
//
// Names and texts cross this interface as UTF-16, as the parsers the rest
// of the program was written against deliver them. Text nodes that hold
// only white space are not reported (they only indent the file).
//
// Parsing never reaches the network or outside files: external entities and
// DTDs are not loaded, entities are not substituted, and libxml2's limits on
// entity amplification and depth stay on.

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"

class TStream;
struct _xmlDoc;
struct _xmlNode;

namespace xml {

// A document that is not well-formed. The message names the line.
class EXmlParseError : public Exception {
public:
    using Exception::Exception;
};

enum class NodeType { Element, Attribute, Text, Other };

// A node of a document; valid as long as its document lives. A default
// node is null.
class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* node) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    NodeType Type() const;
    std::u16string Name() const;
    // Element: its text content; text and attribute nodes: their value.
    std::u16string Text() const;
    // The same as bytes in the process code page, without a UTF-16 detour
    // (loaders of large files call these per node).
    std::string NameAnsi() const;
    std::string TextAnsi() const;
    // The name, and the text where the document holds it in one piece, as
    // the document's own UTF-8 bytes: views valid while the document lives.
    // TextInPlace is false where the text must be assembled (TextAnsi does).
    std::string_view NameUtf8() const;
    bool TextInPlace(std::string_view& utf8) const;

    // Children in document order (white-space-only text skipped).
    std::vector<Node> Children() const;
    // The same walk without building a list: the first child, then each
    // next sibling; null at the end. From an attribute, NextSibling is the
    // element's next attribute.
    Node FirstChild() const;
    Node NextSibling() const;
    // The first attribute node of an element (then NextSibling); null when none.
    Node FirstAttribute() const;
    bool HasChildren() const { return static_cast<bool>(FirstChild()); }
    // Attribute nodes in document order.
    std::vector<Node> Attributes() const;
    bool HasAttributes() const;
    std::optional<std::u16string> Attribute(const std::u16string& name) const;
    // True when the only content is text (one or more text nodes, nothing else).
    bool IsTextElement() const;

    // Adds an element at the end of this element's children.
    Node AppendElement(const std::u16string& name);
    Node AppendText(const std::u16string& text);
    void SetAttribute(const std::u16string& name, const std::u16string& value);

    _xmlNode* Raw() const { return node_; }
    bool operator==(const Node& other) const { return node_ == other.node_; }

private:
    _xmlNode* node_ = nullptr;
};

class Document {
public:
    // An empty document with version "1.0".
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The loaders replace the content. The encoding comes from the byte-order
    // mark or the declaration ("GB2312" and "GBK" read as their superset
    // GB18030, so any character a Chinese file holds is kept).
    // Raise EXmlParseError for a document that is not well-formed, and
    // EFOpenError when the file cannot be read.
    void LoadFile(const std::string& osPath);
    void LoadBytes(const std::string& bytes);
    void LoadStream(TStream& stream);
    // Text that is already characters, in UTF-8: an encoding declaration is
    // ignored, as a parser that is handed a string does.
    void LoadUtf8Text(const std::string& utf8);

    bool Empty() const;
    Node DocumentElement() const;
    // Makes a new root element (replacing any).
    Node CreateRoot(const std::u16string& name);

    // The document as bytes in the encoding ("UTF-8", "GBK", ...), indented.
    std::string SaveToBytes(const std::string& encoding = "UTF-8", bool indent = true) const;
    // Replaces osPath atomically (TAtomicFile), so a failed or killed save
    // never leaves half a file. Raises EFCreateError or EWriteError.
    void SaveToFile(const std::string& osPath, const std::string& encoding = "UTF-8", bool indent = true) const;

private:
    // head: the first bytes (all of them when rest is none); rest: a stream
    // with restBytes more.
    void Parse(std::string_view head, TStream* rest, int64_t restBytes, bool utf8Text);
    struct Free {
        void operator()(_xmlDoc* doc) const;
    };
    std::unique_ptr<_xmlDoc, Free> doc_;
};

}  // namespace xml
