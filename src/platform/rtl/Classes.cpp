/*
 * Implements class-info records: the constructor flattens the parent's properties together with
 * the class's own, InheritsFrom walks the parent chain, and CreateInstance calls the stored
 * factory. TObject is the root record, and TPersistent's default assignment refuses.
 */
#include "platform/rtl/Classes.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

// An own property whose name matches an inherited one (ignoring case) takes that slot; otherwise
// it is appended. A parent with [Title, Rating] and own [Rating, Liked] gives [Title, own Rating,
// Liked]. The pointers point into FOwn, which is not resized after this.
TClassInfo::TClassInfo(std::string name, const TClassInfo* parent, TFactory factory, std::vector<TPropInfo> properties)
    : FName(std::move(name)), FParent(parent), FFactory(factory), FOwn(std::move(properties))
{
    if (FParent)
        FAll = FParent->FAll;
    for (TPropInfo& p : FOwn) {
        p.Owner = this;
        bool replaced = false;
        for (const TPropInfo*& inherited : FAll) {
            if (SameText(inherited->Name, p.Name)) {
                inherited = &p;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            FAll.push_back(&p);
    }
}

// The chain starts at this class, so a class inherits from itself.
bool TClassInfo::InheritsFrom(const TClassInfo& other) const
{
    for (const TClassInfo* c = this; c; c = c->FParent)
        if (c == &other)
            return true;
    return false;
}

TObject* TClassInfo::CreateInstance(TObject* owner) const
{
    if (!FFactory)
        throw EInvalidOperation("Cannot create an instance of " + FName);
    return FFactory(owner);
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const
{
    for (const TPropInfo* p : FAll)
        if (SameText(p->Name, name))
            return p;
    return nullptr;
}

const TClassInfo& TObject::StaticClassInfo()
{
    static const TClassInfo info("TObject", nullptr, [](TObject*) { return new TObject(); }, {});
    return info;
}

const TClassInfo& TPersistent::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TPersistent>("TPersistent");
    return info;
}

// The work goes to source.AssignTo, so the source's class decides whether it can copy into this
// one.
void TPersistent::Assign(const TPersistent& source)
{
    source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const
{
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}
