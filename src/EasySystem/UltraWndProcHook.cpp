/*
 * Lets code run callbacks before and after a form's own window procedure. A registry component
 * keeps one record per form. Each record holds two singly linked chains of hooks and replaces the
 * form's procedure with its own while any hook exists. Dispatch runs the before chain, then the
 * saved procedure, then the after chain. Each chain keeps a cursor per nesting level, so hooks can
 * be added or removed during a message. When the form is freed, its record stops touching it and
 * passes to a releaser, which frees it from a posted message after the current dispatch has
 * unwound.
 */
#include "EasySystem/UltraWndProcHook.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "platform/vcl/ApplicationHooks.h"

namespace {

struct THookEntry {
    TUltraWndProcHookMethod Hook;
    // Each entry owns the next, so the chain head owns the whole chain.
    std::unique_ptr<THookEntry> Next;
};

class TUltraWndProcHook;

// The hooks of one form, and the form's window procedure while hooked.
class TUltraHookInfos {
public:
    explicit TUltraHookInfos(TForm* form) : FForm(form) {}
    ~TUltraHookInfos()
    {
        UnhookControl();
        // Long chains must not free themselves recursively.
        for (auto& first : FFirst)
            while (first)
                first = std::move(first->Next);
    }

    TForm* Form() const { return FForm; }
    bool Destroyed() const { return FDestroyed; }
    // The registry that owns this record; cleared when the record is taken out of it.
    TUltraWndProcHook* Controller = nullptr;

    void AddHook(TUltraHookOrder order, TUltraWndProcHookMethod hook)
    {
        auto entry = std::make_unique<THookEntry>();
        entry->Hook = hook;
        THookEntry* added = entry.get();
        if (!FFirst[order])
            FFirst[order] = std::move(entry);
        else
            FLast[order]->Next = std::move(entry);
        // FLast keeps the tail, so appending never walks the chain.
        FLast[order] = added;
        // A dispatch that has run to the end of this chain runs the new hook next.
        for (int level = 0; level < FDepth; ++level)
            if (!FStack[level][order])
                FStack[level][order] = added;
        // Installs the hook procedure on the first hook; once hooked it returns at once.
        HookControl();
    }

    void RemoveHook(TUltraHookOrder order, TUltraWndProcHookMethod hook)
    {
        THookEntry* previous = nullptr;
        THookEntry* entry = FFirst[order].get();
        // Hooks are compared with ==. Only the first matching entry is removed when the same hook
        // was added twice.
        while (entry && !(entry->Hook == hook)) {
            previous = entry;
            entry = entry->Next.get();
        }
        if (!entry)
            return;
        for (int level = 0; level < FDepth; ++level)
            if (FStack[level][order] == entry)
                FStack[level][order] = entry->Next.get();
        if (FLast[order] == entry)
            FLast[order] = previous;
        // link is the owning pointer that holds entry. Moving entry's Next into it unlinks entry,
        // which is freed when removed goes out of scope.
        std::unique_ptr<THookEntry>& link = previous ? previous->Next : FFirst[order];
        std::unique_ptr<THookEntry> removed = std::move(link);
        link = std::move(removed->Next);
        // With both chains empty, the form's own procedure is put back.
        if (!FFirst[hoBefore] && !FFirst[hoAfter])
            UnhookControl();
    }

    // The form is being freed: nothing of it may be touched from now on.
    void ControlDestroyed();

private:
    void HookControl()
    {
        // Not done once the form is destroyed, since the form must then not be touched.
        if (FHooked || FDestroyed)
            return;
        // SetWindowProc returns the procedure it replaced; that one runs between the two chains
        // and is restored on unhook.
        FPrevious = FForm->SetWindowProc([this](TMessage& message) { HookWindowProc(message); });
        FHooked = true;
    }

    void UnhookControl()
    {
        if (!FHooked || FDestroyed)
            return;
        FForm->SetWindowProc(std::move(FPrevious));
        FPrevious = nullptr;
        FHooked = false;
    }

    // Runs the chain of order at this level; true when dispatch is to stop.
    bool RunChain(int level, TUltraHookOrder order, TMessage& message)
    {
        // Each run starts at the head. The cursor is advanced before the hook is called, so
        // additions and removals made by the hook land in the right place.
        FStack[level][order] = FFirst[order].get();
        while (THookEntry* entry = FStack[level][order]) {
            FStack[level][order] = entry->Next.get();
            // A copy: the hook may remove itself.
            const TUltraWndProcHookMethod hook = entry->Hook;
            // A hook that returns true ends the dispatch. In the before chain this also skips the
            // form's procedure and the after chain.
            if (hook(message) || FDestroyed)
                return true;
        }
        return false;
    }

    void HookWindowProc(TMessage& message)
    {
        // Hooks may set Result; it starts at 0.
        message.Result = 0;
        // One cursor pair per nesting level: a hook that sends the form another message re-enters
        // here. The vector grows from 0 to 2, then from 2 to 6. Cursors are reached by index, so
        // growth in a nested call leaves outer levels valid.
        if (FDepth == static_cast<int>(FStack.size()))
            FStack.resize((FStack.size() + 1) * 2);
        const int level = FDepth++;
        FStack[level] = {nullptr, nullptr};
        struct TPop {
            int& depth;
            // Runs on every return path. The releaser frees a record only from a posted message,
            // so the record still exists here even after its form died.
            ~TPop() { depth = std::max(0, depth - 1); }
        } pop{FDepth};
        if (RunChain(level, hoBefore, message))
            return;
        // A copy: the form's procedure may free the form, and with it the slot.
        const TWndMethod previous = FPrevious;
        if (previous)
            previous(message);
        // The form's procedure may have freed the form; the after chain then does not run.
        if (FDestroyed)
            return;
        RunChain(level, hoAfter, message);
    }

    TForm* FForm;
    std::unique_ptr<THookEntry> FFirst[2];
    THookEntry* FLast[2] = {nullptr, nullptr};
    std::vector<std::array<THookEntry*, 2>> FStack;
    int FDepth = 0;
    bool FDestroyed = false;
    TWndMethod FPrevious;
    bool FHooked = false;
};

// Frees records of dead forms from a posted message, once no dispatch on
// them can still be running.
class TUltraReleaser {
public:
    TUltraReleaser() = default;

    void Release(std::unique_ptr<TUltraHookInfos> record)
    {
        // The message window is made on the first release.
        if (!FWindow)
            FWindow = std::make_unique<TMessageWindow>([this](TMessage& message) { WndProc(message); });
        TUltraHookInfos* raw = record.get();
        if (std::find(FList.begin(), FList.end(), record) == FList.end())
            FList.push_back(std::move(record));
        // The raw pointer travels in the message, and WndProc looks it up in FList before freeing,
        // so a pointer no longer listed is ignored.
        FWindow->Post(CM_RELEASE, reinterpret_cast<WPARAM>(raw));
    }

private:
    void WndProc(TMessage& message)
    {
        if (message.Msg != CM_RELEASE)
            return TMessageWindow::DefaultHandler(message);
        auto* raw = reinterpret_cast<TUltraHookInfos*>(message.WParam);
        auto it = std::find_if(FList.begin(), FList.end(), [raw](const auto& r) { return r.get() == raw; });
        if (it == FList.end())
            return;
        // Moved out and erased first; the record is destroyed at the end of this scope, when FList
        // is already consistent.
        std::unique_ptr<TUltraHookInfos> record = std::move(*it);
        FList.erase(it);
    }

    std::vector<std::unique_ptr<TUltraHookInfos>> FList;
    // Last, so it goes first: no release message runs on a half-freed list.
    std::unique_ptr<TMessageWindow> FWindow;
};

TUltraReleaser& Releaser()
{
    static TUltraReleaser releaser;
    return releaser;
}

// The registry: one record per hooked form; told when a hooked form is freed.
class TUltraWndProcHook : public TComponent {
public:
    TUltraWndProcHook() : TComponent(nullptr) {}
    ~TUltraWndProcHook() override
    {
        // Each recorded form stops sending free notifications to this registry.
        for (auto& record : FList)
            record->Form()->RemoveFreeNotification(this);
    }

    TUltraHookInfos* Find(TForm* form) const
    {
        for (const auto& record : FList)
            if (record->Form() == form)
                return record.get();
        return nullptr;
    }

    TUltraHookInfos* FindOrAdd(TForm* form)
    {
        if (TUltraHookInfos* found = Find(form))
            return found;
        FList.push_back(std::make_unique<TUltraHookInfos>(form));
        FList.back()->Controller = this;
        // Asks the form to tell this registry when it is freed; that reaches Notification with
        // opRemove.
        form->FreeNotification(this);
        return FList.back().get();
    }

    std::unique_ptr<TUltraHookInfos> Take(TUltraHookInfos* record)
    {
        auto it = std::find_if(FList.begin(), FList.end(), [record](const auto& r) { return r.get() == record; });
        if (it == FList.end())
            return nullptr;
        std::unique_ptr<TUltraHookInfos> taken = std::move(*it);
        FList.erase(it);
        // The taken record no longer points back at the registry.
        taken->Controller = nullptr;
        return taken;
    }

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        if (operation != opRemove)
            return;
        for (const auto& record : FList)
            if (record->Form() == component) {
                // ControlDestroyed takes the record out of FList, so the loop returns at once
                // rather than continue over the changed vector.
                record->ControlDestroyed();
                return;
            }
    }

private:
    std::vector<std::unique_ptr<TUltraHookInfos>> FList;
};

void TUltraHookInfos::ControlDestroyed()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    // The saved procedure belongs to the form being freed and is never put back.
    FPrevious = nullptr;
    // Ownership moves to the releaser, so this object stays alive until the posted message is
    // handled.
    if (Controller)
        if (std::unique_ptr<TUltraHookInfos> self = Controller->Take(this))
            Releaser().Release(std::move(self));
}

std::unique_ptr<TUltraWndProcHook>& Registry()
{
    // Made on the first registration and kept for the process.
    static std::unique_ptr<TUltraWndProcHook> registry;
    return registry;
}

bool Dying(TForm* form)
{
    return form->ComponentState().Contains(csDestroying);
}

}  // namespace

bool RegisterWndProcHook(TForm* form, TUltraHookOrder order, TUltraWndProcHookMethod hook)
{
    // A null form, a form already being destroyed or an empty hook is refused with false.
    if (!form || Dying(form) || !hook)
        return false;
    if (!Registry())
        Registry() = std::make_unique<TUltraWndProcHook>();
    // Registering the same hook twice appends it twice.
    Registry()->FindOrAdd(form)->AddHook(order, hook);
    return true;
}

bool UnregisterWndProcHook(TForm* form, TUltraHookOrder order, TUltraWndProcHookMethod hook)
{
    if (!form || !hook || !Registry())
        return false;
    TUltraHookInfos* record = Registry()->Find(form);
    if (!record)
        return false;
    // A form in its destructor has no window procedure left to put back.
    if (Dying(form))
        record->ControlDestroyed();
    else
        record->RemoveHook(order, hook);
    // True once a record was found, even when the hook was not in its chain.
    return true;
}
