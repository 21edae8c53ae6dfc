// Feeds arbitrary documents to both loading roads with a site-shaped class
// map.
#include <cstdint>
#include <string>

#include "nglib/NGXMLData.h"

namespace {

// Leaf class whose properties are a string, a 32-bit integer, a bool, a T2SmallInt and a double,
// so that attribute text from the input is converted into each of these kinds.
class TFuzzLeaf : public TNGXMLData {
    SONAVI_CLASS(TFuzzLeaf, TNGXMLData)
public:
    std::string Title;
    int32_t Rank = 0;
    bool Enabled = false;
    T2SmallInt Pair;
    double Weight = 0;
};

// Node class that adds a UTF-16 string, a list property and an object property, so that an input
// can nest nodes and leaves inside one another.
class TFuzzNode : public TNGXMLData {
    SONAVI_CLASS(TFuzzNode, TNGXMLData)
public:
    std::string Title;
    std::u16string Note;
    TNGXMLDataList* Children = nullptr;
    TFuzzLeaf* Leaf = nullptr;
};

}  // namespace

const TClassInfo& TFuzzLeaf::StaticClassInfo()
{
    // Built once, in a function-local static; the property names given here are the names the
    // loader looks for in the input.
    static const TClassInfo info = TClassInfo::Define<TFuzzLeaf>(
        "TFuzzLeaf", {Property("Title", &TFuzzLeaf::Title), Property("Rank", &TFuzzLeaf::Rank),
                      Property("Enabled", &TFuzzLeaf::Enabled), Property("Pair", &TFuzzLeaf::Pair),
                      Property("Weight", &TFuzzLeaf::Weight)});
    return info;
}

const TClassInfo& TFuzzNode::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TFuzzNode>(
        "TFuzzNode", {Property("Title", &TFuzzNode::Title), Property("Note", &TFuzzNode::Note),
                      Property("Children", &TFuzzNode::Children), Property("Leaf", &TFuzzNode::Leaf)});
    return info;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process: both classes are registered before the element names that map to
    // them, and every later input reuses that registration.
    static const bool registered = [] {
        RegisterDataClass(TFuzzLeaf::StaticClassInfo());
        RegisterDataClass(TFuzzNode::StaticClassInfo());
        RegisterXMLElement(u"Node", TFuzzNode::StaticClassInfo());
        RegisterXMLElement(u"Leaf", TFuzzLeaf::StaticClassInfo());
        return true;
    }();
    (void)registered;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Each input is loaded twice, with no keys and with dual keys; a fresh loader per pass keeps
    // the class map and key type of one pass out of the other.
    for (TNGKeyType keyType : {ktNone, ktDual}) {
        TNGXMLLoader loader;
        loader.ClassMap().Add("Node=TFuzzNode");
        loader.ClassMap().Add("Leaf=TFuzzLeaf");
        loader.SetKeyType(keyType);
        // Only the library's Exception is swallowed; any other exception type, or a crash, still
        // reaches the fuzzer.
        try {
            auto list = loader.LoadFromBytes(bytes);
            if (list) {
                // What loaded is written back out, so that saving runs over every object the input
                // could build.
                xml::Document out;
                list->SaveToNode(out.CreateRoot(u"Out"));
            }
        } catch (const Exception&) {
        }
    }
    // The second road parses the bytes as a plain document and loads its root into a string-keyed
    // list.
    TNGXMLDocument doc;
    if (doc.LoadFromXML(bytes)) {
        TNGXMLDataList direct(ktString);
        direct.LoadFromNode(doc.DocumentElement());
    }
    return 0;
}
