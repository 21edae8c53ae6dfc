/*
 * Gives components an owner tree and two-way free notification. Each component keeps the
 * components it owns and its notification partners. Insert, remove and destroy keep both sides of
 * these links in step and tell the owner through Notification, which forwards the news to its
 * owned components. Destruction marks the subtree, notifies partners and frees owned components
 * newest first, and only then leaves its own owner.
 */
#include "platform/rtl/Component.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

TComponent* PropDetail::AsComponent(TObject* owner)
{
    return dynamic_cast<TComponent*>(owner);
}

const TClassInfo& TComponent::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TComponent>(
        "TComponent", {
                          Property("Name", &TComponent::Name, &TComponent::SetName).WithStored(false),
                          Property("Tag", &TComponent::FTag).WithDefault(0),
                      });
    return info;
}

TComponent::TComponent(TComponent* owner)
{
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    Destroying();
    // Each partner is popped, and its link back to this one dropped, before it is told. Its
    // handler's RemoveFreeNotification then has nothing left to undo here, and the loop ends.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->Unlink(this);
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    // Runs last, after the owned components are gone, so the owner receives opRemove when only the
    // TComponent part of this object remains.
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name)
{
    // The compare is exact, so a change of case alone, such as "btn" to "Btn", still reaches the
    // owner, where ValidateRename lets it through.
    if (name == FName)
        return;
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError("\"" + name + "\" is not a valid component name");
    if (FOwner)
        FOwner->ValidateRename(this, FName, name);
    FName = name;
}

void TComponent::ValidateRename(TComponent* component, const std::string& oldName, const std::string& newName) const
{
    if (newName.empty() || SameText(oldName, newName))
        return;
    TComponent* existing = FindComponent(newName);
    if (existing && existing != component)
        throw EComponentError("A component named " + newName + " already exists");
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount())
        throw EListError(Format("List index out of bounds (%d)", index));
    return FComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const
{
    if (!FOwner)
        return -1;
    auto& list = FOwner->FComponents;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    if (name.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, name))
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component)
{
    if (!component || component->FOwner == this)
        return;
    // Checked against the new owner with an empty old name, so a name clash throws before the
    // component leaves its old owner.
    ValidateRename(component, std::string(), component->FName);
    if (component->FOwner)
        component->FOwner->RemoveComponent(component);
    Insert(component);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    if (!component || component->FOwner != this)
        return;
    // Notifies while the component is still owned, so handlers still find it in the list.
    Notification(component, opRemove);
    Remove(component);
}

void TComponent::Insert(TComponent* component)
{
    FComponents.push_back(component);
    component->FOwner = this;
}

void TComponent::Remove(TComponent* component)
{
    std::erase(FComponents, component);
    component->FOwner = nullptr;
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // Removed before delete, so the child's destructor finds no owner and does not call back
        // into this list.
        Remove(c);
        delete c;
    }
}

void TComponent::Destroying()
{
    // The flag stops repeat work when a parent marks a child and the child's own destructor later
    // calls this again.
    if (FState.Contains(csDestroying))
        return;
    FState.Include(csDestroying);
    for (TComponent* c : FComponents)
        c->Destroying();
}

void TComponent::SetDesigning(bool value)
{
    if (value)
        FState.Include(csDesigning);
    else
        FState.Exclude(csDesigning);
    for (TComponent* c : FComponents)
        c->SetDesigning(value);
}

void TComponent::FreeNotification(TComponent* component)
{
    if (!component || component == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component)
        return;
    Unlink(component);
    component->Unlink(this);
}

void TComponent::Unlink(TComponent* component)
{
    std::erase(FFreeNotifies, component);
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    if (operation == opRemove && component)
        RemoveFreeNotification(component);
    // Copy: a handler may free or move components.
    const std::vector<TComponent*> owned = FComponents;
    // Forwards only to components that are still owned at that moment, since an earlier handler
    // may have freed or moved later ones.
    for (TComponent* c : owned)
        if (std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end())
            c->Notification(component, operation);
}
