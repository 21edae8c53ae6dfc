#pragma once
// TComponent: owner-based lifetime and free notification.
//
// A component with an owner is freed by the owner, never by anyone else
// (unless it is first taken out with RemoveComponent). The owner frees its
// components in reverse order of insertion, the newest first.
//
// Destruction order in C++: the owner's own destructor body and those of
// its subclasses run before TComponent's destructor frees the owned
// components and sends the notifications, so a subclass's Notification
// override is no longer called for its own children. A subclass that must
// react to them calls DestroyComponents() first in its destructor.

#include "platform/rtl/Classes.h"

#include <vector>

enum TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning };
SONAVI_ENUM_NAMES(TComponentStateFlag, "csLoading", "csReading", "csWriting", "csDestroying", "csDesigning");
using TComponentState = TSet<TComponentStateFlag>;

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
    SONAVI_CLASS(TComponent, TPersistent)
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }

    // Unique among the owner's components (letter case ignored), a valid
    // identifier or empty; EComponentError otherwise.
    const std::string& Name() const { return FName; }
    void SetName(const std::string& name);
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t tag) { FTag = tag; }

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const;  // EListError when out of range
    int ComponentIndex() const;               // -1 without owner
    // Owned component by name, letter case ignored; none for "" or no match.
    TComponent* FindComponent(std::string_view name) const;

    // Takes component into this one's ownership (out of its old owner's).
    void InsertComponent(TComponent* component);
    // Gives up ownership; the caller frees the component.
    void RemoveComponent(TComponent* component);
    // Frees all owned components, newest first.
    void DestroyComponents();

    // component is told (Notification opRemove) when this one is freed,
    // and the other way round; links vanish with either side.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    TComponentState ComponentState() const { return FState; }
    // Sets csDesigning on this component and those it owns.
    void SetDesigning(bool value);
    // csLoading is set by a loader before it fills properties; Loaded ends it.
    void BeginLoading() { FState.Include(csLoading); }
    virtual void Loaded() { FState.Exclude(csLoading); }
    // Marks csDestroying here and on owned components.
    void Destroying();

protected:
    // Called for insertions into and removals from the owner, and for freed
    // components this one asked to hear of. The base forgets a freed
    // component's link and passes the news to every owned component.
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void Insert(TComponent* component);
    void Remove(TComponent* component);
    void ValidateRename(TComponent* component, const std::string& oldName, const std::string& newName) const;
    void Unlink(TComponent* component);

    TComponent* FOwner = nullptr;
    std::string FName;
    int32_t FTag = 0;
    TComponentState FState;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};
