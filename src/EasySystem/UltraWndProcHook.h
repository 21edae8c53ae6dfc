#pragma once
// Window hooks: any number of hooks watch, and may consume, the messages of
// a form before (hoBefore) or after (hoAfter) the form's own window
// procedure, in registration order, without knowing of each other. The
// form's procedure is replaced once, on the first hook, and put back when
// the last hook goes. Hooks may be added or removed while a message is
// being dispatched (also by the hook that runs), and the form may be freed
// meanwhile: every dispatch level stops at its next check, and the form's
// bookkeeping is freed later, from a posted message. Main thread only.

#include <cstdint>

#include "platform/vcl/Forms.h"

enum TUltraHookOrder { hoBefore = 0, hoAfter = 1 };

// A hook: code and the object it belongs to. True from the code means the
// message is consumed and dispatch stops. Two hooks are the same when code
// and object are.
struct TUltraWndProcHookMethod {
    using TCode = bool (*)(void* self, TMessage& message);
    TCode Code = nullptr;
    void* Self = nullptr;

    explicit operator bool() const { return Code != nullptr; }
    bool operator()(TMessage& message) const { return Code(Self, message); }
    bool operator==(const TUltraWndProcHookMethod&) const = default;
};

// The hook that calls self->*Method.
template <auto Method, class T>
TUltraWndProcHookMethod WndProcHook(T* self)
{
    return {[](void* s, TMessage& message) -> bool { return (static_cast<T*>(s)->*Method)(message); }, self};
}

// False, and nothing done, for a missing or dying form or an empty hook.
// The same hook registered twice runs twice.
bool RegisterWndProcHook(TForm* form, TUltraHookOrder order, TUltraWndProcHookMethod hook);
// Removes the first registration of that hook in that order. False for a
// missing form, an empty hook, or a form that never had hooks.
bool UnregisterWndProcHook(TForm* form, TUltraHookOrder order, TUltraWndProcHookMethod hook);

// The control-release message the releaser's hidden window frees records on.
constexpr uint32_t CM_RELEASE = 0xB021;
