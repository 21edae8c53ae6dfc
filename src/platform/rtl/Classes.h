#pragma once
// TObject and TPersistent with class-info records.
//
// Every class that takes part declares itself in its header and defines its
// class info, with its published properties, in its source file:
//
//   class TSongAttrib : public TPersistent {
//       SONAVI_CLASS(TSongAttrib, TPersistent)
//   public:
//       const std::string& Title() const { return FTitle; }
//       void SetTitle(const std::string& v) { FTitle = v; }
//   private:
//       std::string FTitle;
//       int32_t FRating = 3;
//       bool FLiked = false;
//   };
//
//   const TClassInfo& TSongAttrib::StaticClassInfo()
//   {
//       static const TClassInfo info = TClassInfo::Define<TSongAttrib>("TSongAttrib", {
//           Property("Title", &TSongAttrib::Title, &TSongAttrib::SetTitle),
//           Property("Rating", &TSongAttrib::FRating).WithDefault(3),
//           Property("Liked", &TSongAttrib::FLiked).WithStored(false),
//       });
//       return info;
//   }
//
// A property is a data member, or a const getter and/or a one-argument
// setter (pass nullptr for a missing one); getter and setter may also mix
// (read a member, write through a setter). The kind follows the C++ type:
// integers up to 32 bits -> integer, int64_t -> 64-bit integer, bool and
// enumerations with SONAVI_ENUM_NAMES -> enumeration, float/double -> float,
// std::string -> string, std::u16string -> wide string, TSet<E> -> set,
// T2SmallInt -> integer, T4SmallInt/T2Integer -> 64-bit integer, a pointer
// to a class with class info -> object.
//
// The class info is a function-local static, so it is ready whenever it is
// first asked for, even from another static's initialiser.

#include "platform/rtl/TypInfo.h"

#include <memory>
#include <vector>

class TComponent;

class TClassInfo {
public:
    // Virtual constructor. The argument is the owner for components (else
    // ignored by the default factories).
    using TFactory = TObject* (*)(TObject* owner);

    TClassInfo(std::string name, const TClassInfo* parent, TFactory factory, std::vector<TPropInfo> properties);
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo& operator=(const TClassInfo&) = delete;

    // Parent is T::inherited; the factory calls T(owner) with the owner as
    // T::TOwnerClass* when T names such a class (value objects owned by a
    // record), else T(TComponent* owner) when T has that constructor, else
    // T(); abstract classes get none.
    template <class T>
    static TClassInfo Define(std::string name, std::vector<TPropInfo> properties = {});
    template <class T>
    static TClassInfo Define(std::string name, TFactory factory, std::vector<TPropInfo> properties = {})
    {
        return TClassInfo(std::move(name), &T::inherited::StaticClassInfo(), factory, std::move(properties));
    }

    const std::string& ClassName() const { return FName; }
    const TClassInfo* ClassParent() const { return FParent; }
    bool InheritsFrom(const TClassInfo& other) const;

    bool CanCreate() const { return FFactory != nullptr; }
    // Raises EInvalidOperation for a class without factory.
    TObject* CreateInstance(TObject* owner = nullptr) const;

    // Inherited properties first, each class's in declaration order; a
    // property declared again by a subclass keeps its inherited place.
    const std::vector<const TPropInfo*>& Properties() const { return FAll; }
    const std::vector<TPropInfo>& OwnProperties() const { return FOwn; }
    // Name compared without regard to ASCII letter case; none when absent.
    const TPropInfo* FindProperty(std::string_view name) const;

private:
    std::string FName;
    const TClassInfo* FParent;
    TFactory FFactory;
    std::vector<TPropInfo> FOwn;
    std::vector<const TPropInfo*> FAll;
};

// Put at the top of a class body; leaves the access at public.
#define SONAVI_CLASS(Class, Parent)                                                                                    \
public:                                                                                                                \
    using inherited = Parent;                                                                                          \
    static const TClassInfo& StaticClassInfo();                                                                        \
    const TClassInfo& ClassInfo() const override                                                                       \
    {                                                                                                                  \
        return StaticClassInfo();                                                                                      \
    }

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    static const TClassInfo& StaticClassInfo();
    virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
    const std::string& ClassName() const { return ClassInfo().ClassName(); }
    bool InheritsFrom(const TClassInfo& other) const { return ClassInfo().InheritsFrom(other); }
};

class TPersistent : public TObject {
    SONAVI_CLASS(TPersistent, TObject)
public:
    // Copies from source; the base asks source.AssignTo, which raises
    // EConvertError ("Cannot assign a X to a Y") unless a class knows how.
    virtual void Assign(const TPersistent& source);

protected:
    virtual void AssignTo(TPersistent& dest) const;
};

// --- property declaration ----------------------------------------------

namespace PropDetail {

TComponent* AsComponent(TObject* owner);  // dynamic_cast, in Component.cpp

template <class M>
struct Type;

template <class M, TTypeKind K>
struct IntegerType {
    static constexpr TTypeKind Kind = K;
    static TVariant ToVariant(const M& v) { return TVariant(static_cast<int64_t>(v)); }
    static M FromVariant(const TVariant& v) { return static_cast<M>(v.AsInt64()); }
    static std::span<const char* const> Names() { return {}; }
    static const TClassInfo* Class() { return nullptr; }
};

#define SONAVI_INTEGER_TYPE(M, K, N)                                                                                   \
    template <>                                                                                                        \
    struct Type<M> : IntegerType<M, K> {                                                                               \
        static std::string Name() { return N; }                                                                        \
    }
SONAVI_INTEGER_TYPE(int8_t, tkInteger, "ShortInt");
SONAVI_INTEGER_TYPE(uint8_t, tkInteger, "Byte");
SONAVI_INTEGER_TYPE(int16_t, tkInteger, "SmallInt");
SONAVI_INTEGER_TYPE(uint16_t, tkInteger, "Word");
SONAVI_INTEGER_TYPE(int32_t, tkInteger, "Integer");
SONAVI_INTEGER_TYPE(uint32_t, tkInteger, "Cardinal");
SONAVI_INTEGER_TYPE(int64_t, tkInt64, "Int64");
SONAVI_INTEGER_TYPE(uint64_t, tkInt64, "UInt64");
#undef SONAVI_INTEGER_TYPE

template <class M, TTypeKind K>
struct PackedType {
    static constexpr TTypeKind Kind = K;
    static TVariant ToVariant(const M& v) { return TVariant(static_cast<int64_t>(v.Value)); }
    static M FromVariant(const TVariant& v) { return M{static_cast<decltype(M::Value)>(v.AsInt64())}; }
    static std::span<const char* const> Names() { return {}; }
    static const TClassInfo* Class() { return nullptr; }
};
template <>
struct Type<T2SmallInt> : PackedType<T2SmallInt, tkInteger> {
    static std::string Name() { return "T2SmallInt"; }
};
template <>
struct Type<T4SmallInt> : PackedType<T4SmallInt, tkInt64> {
    static std::string Name() { return "T4SmallInt"; }
};
template <>
struct Type<T2Integer> : PackedType<T2Integer, tkInt64> {
    static std::string Name() { return "T2Integer"; }
};

inline constexpr const char* const kBooleanNames[] = {"False", "True"};

template <>
struct Type<bool> {
    static constexpr TTypeKind Kind = tkEnumeration;
    static std::string Name() { return "Boolean"; }
    static TVariant ToVariant(bool v) { return TVariant(int64_t(v ? 1 : 0)); }
    static bool FromVariant(const TVariant& v) { return v.AsInt64() != 0; }
    static std::span<const char* const> Names() { return kBooleanNames; }
    static const TClassInfo* Class() { return nullptr; }
};

template <class E>
requires std::is_enum_v<E>
struct Type<E> {
    static constexpr TTypeKind Kind = tkEnumeration;
    static std::string Name() { return TEnumTraits<E>::TypeName; }
    static TVariant ToVariant(E v) { return TVariant(static_cast<int64_t>(v)); }
    static E FromVariant(const TVariant& v) { return static_cast<E>(v.AsInt64()); }
    static std::span<const char* const> Names() { return TEnumTraits<E>::Names; }
    static const TClassInfo* Class() { return nullptr; }
};

template <class E>
struct Type<TSet<E>> {
    static constexpr TTypeKind Kind = tkSet;
    static std::string Name() { return std::string("set of ") + TEnumTraits<E>::TypeName; }
    static TVariant ToVariant(TSet<E> v) { return TVariant(static_cast<int64_t>(v.Bits())); }
    static TSet<E> FromVariant(const TVariant& v) { return TSet<E>::FromBits(static_cast<uint64_t>(v.AsInt64())); }
    static std::span<const char* const> Names() { return TEnumTraits<E>::Names; }
    static const TClassInfo* Class() { return nullptr; }
};

template <class M>
requires std::is_floating_point_v<M>
struct Type<M> {
    static constexpr TTypeKind Kind = tkFloat;
    static std::string Name() { return sizeof(M) == 4 ? "Single" : "Double"; }
    static TVariant ToVariant(M v) { return TVariant(static_cast<double>(v)); }
    static M FromVariant(const TVariant& v) { return static_cast<M>(v.AsDouble()); }
    static std::span<const char* const> Names() { return {}; }
    static const TClassInfo* Class() { return nullptr; }
};

template <>
struct Type<std::string> {
    static constexpr TTypeKind Kind = tkString;
    static std::string Name() { return "string"; }
    static TVariant ToVariant(const std::string& v) { return TVariant(v); }
    static std::string FromVariant(const TVariant& v) { return v.AsString(); }
    static std::span<const char* const> Names() { return {}; }
    static const TClassInfo* Class() { return nullptr; }
};

template <>
struct Type<std::u16string> {
    static constexpr TTypeKind Kind = tkWString;
    static std::string Name() { return "WideString"; }
    static TVariant ToVariant(const std::u16string& v) { return TVariant(v); }
    static std::u16string FromVariant(const TVariant& v) { return v.AsWideString(); }
    static std::span<const char* const> Names() { return {}; }
    static const TClassInfo* Class() { return nullptr; }
};

[[noreturn]] void RaiseWrongClass(const TObject* value, const TClassInfo& expected);

template <class C>
struct Type<C*> {
    static_assert(std::is_base_of_v<TObject, C>, "object properties hold TObject descendants");
    static constexpr TTypeKind Kind = tkClass;
    static std::string Name() { return C::StaticClassInfo().ClassName(); }
    static TVariant ToVariant(C* v) { return TVariant(static_cast<TObject*>(v)); }
    static C* FromVariant(const TVariant& v)
    {
        TObject* o = v.AsObject();
        if (!o)
            return nullptr;
        if (!o->InheritsFrom(C::StaticClassInfo()))
            RaiseWrongClass(o, C::StaticClassInfo());
        return static_cast<C*>(o);
    }
    static std::span<const char* const> Names() { return {}; }
    static const TClassInfo* Class() { return &C::StaticClassInfo(); }
};

// Value type and class of an accessor.
template <class C, class M>
requires std::is_object_v<M> M ValueOf(M C::*);
template <class C, class R>
std::remove_cvref_t<R> ValueOf(R (C::*)() const);
template <class C, class R>
std::remove_cvref_t<R> ValueOf(R (C::*)() const noexcept);
template <class C, class A>
std::remove_cvref_t<A> ValueOf(void (C::*)(A));
template <class C, class A>
std::remove_cvref_t<A> ValueOf(void (C::*)(A) noexcept);

void ValueOf(std::nullptr_t);  // an absent getter or setter

template <class C, class M>
C ClassOf(M C::*);

template <class A>
using ValueOfT = decltype(ValueOf(std::declval<A>()));
template <class A>
using ClassOfT = decltype(ClassOf(std::declval<A>()));

template <class M, class A>
std::function<TVariant(const TObject&)> MakeGetter(A accessor)
{
    if constexpr (std::is_null_pointer_v<A>) {
        return {};
    } else {
        using C = ClassOfT<A>;
        return [accessor](const TObject& o) {
            const C& self = static_cast<const C&>(o);
            if constexpr (std::is_member_object_pointer_v<A>)
                return Type<M>::ToVariant(self.*accessor);
            else
                return Type<M>::ToVariant((self.*accessor)());
        };
    }
}

// M is the getter's type when there is one; the setter's argument may be
// any type M converts to (std::string_view for std::string).
template <class M, class A>
std::function<void(TObject&, const TVariant&)> MakeSetter(A accessor)
{
    if constexpr (std::is_null_pointer_v<A>) {
        return {};
    } else {
        using C = ClassOfT<A>;
        return [accessor](TObject& o, const TVariant& v) {
            C& self = static_cast<C&>(o);
            if constexpr (std::is_member_object_pointer_v<A>)
                self.*accessor = Type<M>::FromVariant(v);
            else
                (self.*accessor)(Type<M>::FromVariant(v));
        };
    }
}

}  // namespace PropDetail

template <class G, class S>
TPropInfo Property(std::string name, G getter, S setter)
{
    static_assert(!(std::is_null_pointer_v<G> && std::is_null_pointer_v<S>), "a property needs a getter or a setter");
    using M = std::conditional_t<std::is_null_pointer_v<G>, PropDetail::ValueOfT<S>, PropDetail::ValueOfT<G>>;
    if constexpr (!std::is_null_pointer_v<G> && !std::is_null_pointer_v<S>)
        static_assert(std::is_convertible_v<M, PropDetail::ValueOfT<S>>,
                      "the setter cannot take what the getter gives");
    using T = PropDetail::Type<M>;
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = T::Kind;
    p.TypeName = T::Name();
    p.Names = T::Names();
    p.PropClass = T::Class();
    p.Getter = PropDetail::MakeGetter<M>(getter);
    p.Setter = PropDetail::MakeSetter<M>(setter);
    return p;
}

// A data member, read and written directly; or a read-only getter.
template <class A>
TPropInfo Property(std::string name, A accessor)
{
    if constexpr (std::is_member_object_pointer_v<A>)
        return Property(std::move(name), accessor, accessor);
    else
        return Property(std::move(name), accessor, nullptr);
}

template <class T>
TClassInfo TClassInfo::Define(std::string name, std::vector<TPropInfo> properties)
{
    TFactory factory = nullptr;
    if constexpr (std::is_abstract_v<T>)
        factory = nullptr;
    else if constexpr (requires { typename T::TOwnerClass; })
        factory = [](TObject* owner) -> TObject* { return new T(dynamic_cast<typename T::TOwnerClass*>(owner)); };
    else if constexpr (std::is_constructible_v<T, TComponent*>)
        factory = [](TObject* owner) -> TObject* { return new T(PropDetail::AsComponent(owner)); };
    else if constexpr (std::is_default_constructible_v<T>)
        factory = [](TObject*) -> TObject* { return new T(); };
    return TClassInfo(std::move(name), &T::inherited::StaticClassInfo(), factory, std::move(properties));
}
