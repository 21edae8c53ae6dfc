/*
 * Checks the run-time type information of the rtl layer on a small class hierarchy. Each class
 * builds its property table once in StaticClassInfo through TClassInfo::Define and Property
 * entries. The tests read that table to look up properties, to create objects from the class info
 * alone, and to read and write fields through SetPropValue, GetPropValue and GetPropText, which
 * convert text and TVariant values and refuse bad ones. Further tests cover TVariant conversions
 * on their own and the error TPersistent::Assign raises when a class cannot copy itself.
 */
#include "platform/rtl/Classes.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

// The registered names are what text conversion matches against: "tmslow" is read as tmSlow, and
// GetPropText gives the name back in this spelling.
enum TTestMode : uint8_t { tmNone, tmFast, tmSlow };
SONAVI_ENUM_NAMES(TTestMode, "tmNone", "tmFast", "tmSlow");
// Used as the element type of a set property, whose type name is reported as "set of TTestFlag".
enum TTestFlag { tfBold, tfItalic, tfUnderline };
SONAVI_ENUM_NAMES(TTestFlag, "tfBold", "tfItalic", "tfUnderline");

namespace {

// One property is backed by a field and one by a getter and setter pair, so the tests can tell the
// two paths apart.
class TBaseRecord : public TPersistent {
    SONAVI_CLASS(TBaseRecord, TPersistent)
public:
    int32_t FId = 0;
    std::string FTitle;
    const std::string& Title() const { return FTitle; }
    // The appended "!" marks a write made through the setter: setting Title to "abc" leaves FTitle
    // as "abc!".
    void SetTitle(const std::string& v) { FTitle = v + "!"; }
};

// Holds one field for each type kind the property table distinguishes, plus a read-only computed
// value.
class TChildRecord : public TBaseRecord {
    SONAVI_CLASS(TChildRecord, TBaseRecord)
public:
    bool FEnabled = true;
    TTestMode FMode = tmNone;
    TSet<TTestFlag> FFlags;
    double FGain = 0;
    std::u16string FWide;
    int64_t FBig = 0;
    T2SmallInt FPair;
    T4SmallInt FQuad;
    T2Integer FDual;
    // The test points this at a local object and clears it again with a null variant.
    TBaseRecord* FChild = nullptr;
    // Read-only property: with FId at 16 it yields 32.
    int32_t Computed() const { return FId * 2; }
};

// The pure virtual method makes this class abstract, so its class info reports that it cannot
// create objects.
class TAbstractRecord : public TPersistent {
    SONAVI_CLASS(TAbstractRecord, TPersistent)
public:
    virtual void Run() = 0;
};

}  // namespace

// The table is a function-local static, built on the first call and shared afterwards; Id defaults
// to 0 here.
const TClassInfo& TBaseRecord::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TBaseRecord>(
        "TBaseRecord", {
                           Property("Id", &TBaseRecord::FId).WithDefault(0),
                           Property("Title", &TBaseRecord::Title, &TBaseRecord::SetTitle),
                       });
    return info;
}

const TClassInfo& TChildRecord::StaticClassInfo()
{
    // Id is redeclared last with default 7 and not stored. The table keeps it at its inherited
    // position rather than appending it, and the change holds only for this class's table.
    static const TClassInfo info = TClassInfo::Define<TChildRecord>(
        "TChildRecord", {
                            Property("Enabled", &TChildRecord::FEnabled).WithDefault(true),
                            Property("Mode", &TChildRecord::FMode).WithDefault(tmNone),
                            Property("Flags", &TChildRecord::FFlags).WithDefault(TSet<TTestFlag>{tfBold}),
                            Property("Gain", &TChildRecord::FGain),
                            Property("Wide", &TChildRecord::FWide),
                            Property("Big", &TChildRecord::FBig),
                            Property("Pair", &TChildRecord::FPair),
                            Property("Quad", &TChildRecord::FQuad),
                            Property("Dual", &TChildRecord::FDual),
                            Property("Child", &TChildRecord::FChild),
                            Property("Computed", &TChildRecord::Computed),
                            Property("Id", &TBaseRecord::FId).WithDefault(7).WithStored(false),
                        });
    return info;
}

const TClassInfo& TAbstractRecord::StaticClassInfo()
{
    // With no property list, this class takes part only in the ancestry and creation tests.
    static const TClassInfo info = TClassInfo::Define<TAbstractRecord>("TAbstractRecord");
    return info;
}

namespace {

// Collects property names in table order, so whole lists can be compared at once.
std::vector<std::string> Names(const TClassInfo& c)
{
    std::vector<std::string> out;
    for (const TPropInfo* p : c.Properties())
        out.push_back(p->Name);
    return out;
}

TEST(ClassInfo, ListsInheritedPropertiesFirstAndRedeclaredInPlace)
{
    const TClassInfo& c = TChildRecord::StaticClassInfo();
    EXPECT_EQ(Names(c), (std::vector<std::string>{"Id", "Title", "Enabled", "Mode", "Flags", "Gain", "Wide", "Big",
                                                  "Pair", "Quad", "Dual", "Child", "Computed"}));
    // Lookup ignores letter case: "ID" here and "id" below both find "Id".
    const TPropInfo* id = c.FindProperty("ID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->DefaultValue, 7) << "the redeclaration wins";
    EXPECT_FALSE(id->Stored);
    EXPECT_EQ(TBaseRecord::StaticClassInfo().FindProperty("id")->DefaultValue, 0);
    EXPECT_EQ(c.FindProperty("Missing"), nullptr);
    // A parent's table does not see properties added by a child.
    EXPECT_EQ(TBaseRecord::StaticClassInfo().FindProperty("Enabled"), nullptr);
}

TEST(ClassInfo, KnowsItsAncestryAndVirtualConstructor)
{
    const TClassInfo& c = TChildRecord::StaticClassInfo();
    EXPECT_EQ(c.ClassParent(), &TBaseRecord::StaticClassInfo());
    EXPECT_TRUE(c.InheritsFrom(TPersistent::StaticClassInfo()));
    EXPECT_TRUE(c.InheritsFrom(TObject::StaticClassInfo()));
    EXPECT_FALSE(TBaseRecord::StaticClassInfo().InheritsFrom(c));

    const TClassInfo& byBase = c;  // the loader holds a class only as info
    // The unique_ptr makes the test own and delete the new object; ClassName and the dynamic_cast
    // show that the child type was built, not the base.
    std::unique_ptr<TObject> made(byBase.CreateInstance());
    EXPECT_EQ(made->ClassName(), "TChildRecord");
    EXPECT_NE(dynamic_cast<TChildRecord*>(made.get()), nullptr);

    // CreateInstance on a class that cannot be created throws EInvalidOperation.
    EXPECT_FALSE(TAbstractRecord::StaticClassInfo().CanCreate());
    EXPECT_THROW(TAbstractRecord::StaticClassInfo().CreateInstance(), EInvalidOperation);

    TComponent owner;
    // Given an owner, a component is created already inserted into that owner's list.
    std::unique_ptr<TObject> part(TComponent::StaticClassInfo().CreateInstance(&owner));
    EXPECT_EQ(owner.ComponentCount(), 1) << "components are made with their owner";
    // part is declared after owner, so it is destroyed first; taking it out of the owner's list
    // leaves the unique_ptr as its only holder.
    owner.RemoveComponent(static_cast<TComponent*>(part.get()));
}

TEST(ClassInfo, DescribesEachKindAndType)
{
    const TClassInfo& c = TChildRecord::StaticClassInfo();
    struct Case {
        const char* name;
        TTypeKind kind;
        const char* typeName;
    };
    // Boolean fields report tkEnumeration, and the packed types differ in kind: Pair reports
    // tkInteger, while Quad and Dual report tkInt64.
    const Case cases[] = {
        {"Id", tkInteger, "Integer"},          {"Title", tkString, "string"},
        {"Enabled", tkEnumeration, "Boolean"}, {"Mode", tkEnumeration, "TTestMode"},
        {"Flags", tkSet, "set of TTestFlag"},  {"Gain", tkFloat, "Double"},
        {"Wide", tkWString, "WideString"},     {"Big", tkInt64, "Int64"},
        {"Pair", tkInteger, "T2SmallInt"},     {"Quad", tkInt64, "T4SmallInt"},
        {"Dual", tkInt64, "T2Integer"},        {"Child", tkClass, "TBaseRecord"},
    };
    for (const auto& k : cases) {
        const TPropInfo* p = c.FindProperty(k.name);
        ASSERT_NE(p, nullptr) << k.name;
        EXPECT_EQ(p->Kind, k.kind) << k.name;
        EXPECT_EQ(p->TypeName, k.typeName) << k.name;
    }
    // A class-kind property also records the class info of the objects it may hold.
    EXPECT_EQ(c.FindProperty("Child")->PropClass, &TBaseRecord::StaticClassInfo());
    // Ordinal 1 of the Boolean enumeration is named "True".
    EXPECT_EQ(GetEnumName(*c.FindProperty("Enabled"), 1), "True");
    // Computed was declared with a getter only, so the table records no setter for it.
    EXPECT_FALSE(c.FindProperty("Computed")->HasSetter());
    EXPECT_TRUE(c.FindProperty("Computed")->HasGetter());
}

TEST(PropertyAccess, ReadsAndWritesThroughTheTable)
{
    TChildRecord r;
    const TClassInfo& c = r.ClassInfo();
    // Each helper dereferences the FindProperty result directly, so every name passed must exist
    // in the table.
    auto set = [&](const char* name, const TVariant& v) { SetPropValue(r, *c.FindProperty(name), v); };
    auto get = [&](const char* name) { return GetPropValue(r, *c.FindProperty(name)); };
    auto text = [&](const char* name) { return GetPropText(r, *c.FindProperty(name)); };

    set("Title", "abc");
    EXPECT_EQ(r.FTitle, "abc!") << "goes through the setter";
    set("Id", "$10");
    EXPECT_EQ(get("Computed"), TVariant(int64_t(32)));

    // FEnabled is reset to true before each try, so each spelling must clear it on its own.
    for (const char* t : {"false", "0"}) {
        r.FEnabled = true;
        set("Enabled", t);
        EXPECT_FALSE(r.FEnabled) << t;
    }
    set("Enabled", "TRUE");
    // Boolean names are matched regardless of letter case.
    EXPECT_TRUE(r.FEnabled);
    set("Mode", "tmslow");
    EXPECT_EQ(r.FMode, tmSlow);
    EXPECT_EQ(text("Mode"), TVariant("tmSlow"));
    // A name the enumeration does not have throws EPropertyConvertError.
    EXPECT_THROW(set("Mode", "tmWarp"), EPropertyConvertError);
    // tmSlow is the last name, at ordinal 2, so the text "3" names nothing and is refused as well.
    EXPECT_THROW(set("Mode", "3"), EPropertyConvertError);
    EXPECT_EQ(r.FMode, tmSlow) << "a refused value changes nothing";

    set("Flags", "[ tfUnderline , tfBold ]");
    // Brackets, spaces and element order in the text do not matter; GetPropText writes the
    // elements in declaration order, comma-separated and without brackets.
    EXPECT_EQ(r.FFlags, (TSet<TTestFlag>{tfBold, tfUnderline}));
    EXPECT_EQ(text("Flags"), TVariant("tfBold,tfUnderline"));
    // A single unknown element refuses the whole value.
    EXPECT_THROW(set("Flags", "tfBold,tfStrike"), EPropertyConvertError);
    set("Flags", "");
    // Empty text gives the empty set.
    EXPECT_TRUE(r.FFlags.Empty());

    set("Gain", "1.25");
    EXPECT_EQ(r.FGain, 1.25);
    set("Wide", TVariant(u"歌曲"));
    EXPECT_EQ(r.FWide, u"歌曲");
    set("Big", int64_t(1) << 40);
    EXPECT_EQ(r.FBig, int64_t(1) << 40);
    set("Pair", T2SmallInt::Make(3, -2).Value);
    // Packed types are written as their raw Value and read back item by item, negative items
    // included.
    EXPECT_EQ(r.FPair.Item(0), 3);
    EXPECT_EQ(r.FPair.Item(1), -2);
    set("Quad", T4SmallInt::Make(1, -1, 2, -2).Value);
    EXPECT_EQ(r.FQuad.Item(3), -2);
    set("Dual", T2Integer::Make(-5, 70000).Value);
    EXPECT_EQ(r.FDual.Item(0), -5);
    // Dual keeps 70000, more than a 16-bit item could hold.
    EXPECT_EQ(r.FDual.Item(1), 70000);

    TBaseRecord child;
    set("Child", &child);
    EXPECT_EQ(r.FChild, &child);
    // A class-kind property is read back as an object variant.
    EXPECT_EQ(get("Child").AsObject(), &child);
    TComponent stranger;
    // Only objects of the property's class are accepted; a TComponent is not a TBaseRecord, so the
    // write throws EPropertyError.
    EXPECT_THROW(set("Child", static_cast<TObject*>(&stranger)), EPropertyError);
    set("Child", TVariant());
    // A null variant clears the pointer.
    EXPECT_EQ(r.FChild, nullptr);

    EXPECT_THROW(set("Computed", 1), EPropertyError) << "no setter";
    TBaseRecord base;
    // A property taken from TChildRecord's table cannot be read from an object that is only a
    // TBaseRecord.
    EXPECT_THROW(GetPropValue(base, *c.FindProperty("Gain")), EPropertyError) << "object of another class";
}

// Enabled and Flags have declared defaults of true and [tfBold], so the test can compare them; Id
// is judged against this class's redeclared default.
TEST(PropertyAccess, DefaultsAreComparedForOrdinalKindsOnly)
{
    TChildRecord r;
    const TClassInfo& c = r.ClassInfo();
    auto isDefault = [&](const char* name) { return IsDefaultPropValue(r, *c.FindProperty(name)); };
    EXPECT_TRUE(isDefault("Enabled"));
    EXPECT_FALSE(isDefault("Flags")) << "default [tfBold], holds []";
    r.FFlags = {tfBold};
    EXPECT_TRUE(isDefault("Flags"));
    r.FEnabled = false;
    EXPECT_FALSE(isDefault("Enabled"));
    EXPECT_FALSE(isDefault("Gain")) << "floats have no declared default";
    EXPECT_FALSE(isDefault("Id")) << "0 is not the redeclared default 7";
}

TEST(Variant, ConvertsBetweenNumbersAndText)
{
    // A "0x" prefix is read as hex, so "0x1F" is 31; digits followed by letters throw
    // EConvertError.
    EXPECT_EQ(TVariant("0x1F").AsInt64(), 31);
    // The double 2.5 converts to the integer 2.
    EXPECT_EQ(TVariant(2.5).AsInt64(), 2);
    EXPECT_EQ(TVariant(int64_t(-3)).AsString(), "-3");
    // Wide text becomes narrow bytes, and those same bytes convert back to the original character.
    EXPECT_EQ(TVariant(u"中").AsString(), "\xD6\xD0");
    EXPECT_EQ(TVariant("\xD6\xD0").AsWideString(), u"中");
    // A null variant reads as empty text but throws EVariantError when read as a number; an
    // integer variant is not an object.
    EXPECT_EQ(TVariant().AsString(), "");
    EXPECT_TRUE(TVariant().IsNull());
    EXPECT_THROW(TVariant("12x").AsInt64(), EConvertError);
    EXPECT_THROW(TVariant().AsInt64(), EVariantError);
    EXPECT_THROW(TVariant(1).AsObject(), EVariantError);
}

TEST(Persistent, AssignWithoutSupportFails)
{
    TBaseRecord a, b;
    try {
        // Assign with no copy support throws EConvertError naming both classes; FAIL catches the
        // case where it returns normally.
        a.Assign(b);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TBaseRecord to a TBaseRecord");
    }
}

}  // namespace
