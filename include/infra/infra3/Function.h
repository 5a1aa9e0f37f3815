// Function objects: TFunction0, TFunction1, TFunction2, TFunction3 and TFunction5.
//
// A function object holds nothing, a plain function, or a member function together
// with the object it is called on. It is a small value of four fields (target, object,
// kind, type name), copied freely, compared for equality (signals find procedures by
// it) and called like a function. It owns nothing.
//
//   kind 0                empty
//   kind 1                member binding
//   kind 2                plain function
//   kinds 3 to 15         called like kind 1, compared like kind 0
//   16 .. 0xFFFFFFFE      tagged member binding: the kind is the tag, stored as the
//                         calling thread's callback tag before the call
//   0xFFFFFFFF            invalid: equals every tagged binding of the same member
//                         function and object (detaches them all from a signal)
//
// The library never builds tagged or invalid objects; hosts do, with makeTagged and
// makeInvalid. The target holds the whole member-function pointer (two words under
// the Itanium ABI) and equality compares it whole. Behind the four fields sits the
// typed call of a member binding, which is copied but never compared.
//
// Calling an empty or invalid object, or one whose function or object is null, makes
// no call and returns a value-initialised result. A function object is not shared
// between threads while it changes; the callback tag is per thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {

// The calling thread's callback tag: 0 until a tagged binding is called on it.
SC_API void setCurrentCallbackTag(uint32_t tag);
SC_API uint32_t getCurrentCallbackTag();

namespace Detail {

template <class R, class... Args>
class FunctionObject {
public:
    enum : uint32_t { kEmpty = 0, kMember = 1, kPlain = 2, kFirstTag = 16, kInvalid = 0xFFFFFFFFu };

    typedef R (*PlainFunction)(Args...);

    FunctionObject()
        : m_target{0, 0}, m_object(nullptr), m_kind(kEmpty), m_typeName(nullptr), m_invoker(nullptr) {}

    FunctionObject(PlainFunction function)  // NOLINT: converts like a function pointer
        : FunctionObject() {
        if (function == nullptr) return;
        std::memcpy(m_target, &function, sizeof(function));
        m_kind = kPlain;
    }

    // O is the class of the object, C the class that declares the member: an inherited
    // member binds to an object of a derived class, its pointer converted to C.
    template <class C, class O, class = std::enable_if_t<std::is_convertible<O*, C*>::value>>
    FunctionObject(R (C::*member)(Args...), O* object) : FunctionObject() {
        bind<C, O>(member, object, kMember);
    }
    template <class C, class O, class = std::enable_if_t<std::is_convertible<const O*, const C*>::value>>
    FunctionObject(R (C::*member)(Args...) const, const O* object) : FunctionObject() {
        bind<const C, const O>(member, object, kMember);
    }

    // A member binding of the given kind; 16 and above (but 0xFFFFFFFF) is a tag, 0 and 2
    // give an ordinary member binding (kind 1).
    template <class C, class O, class = std::enable_if_t<std::is_convertible<O*, C*>::value>>
    static FunctionObject makeTagged(R (C::*member)(Args...), O* object, uint32_t tag) {
        FunctionObject f;
        f.bind<C, O>(member, object, tag);
        return f;
    }
    template <class C, class O, class = std::enable_if_t<std::is_convertible<const O*, const C*>::value>>
    static FunctionObject makeTagged(R (C::*member)(Args...) const, const O* object, uint32_t tag) {
        FunctionObject f;
        f.bind<const C, const O>(member, object, tag);
        return f;
    }
    // The invalid object that matches every tagged binding of member and object.
    template <class C, class O, class = std::enable_if_t<std::is_convertible<O*, C*>::value>>
    static FunctionObject makeInvalid(R (C::*member)(Args...), O* object) {
        FunctionObject f;
        f.bind<C, O>(member, object, kInvalid);
        return f;
    }
    template <class C, class O, class = std::enable_if_t<std::is_convertible<const O*, const C*>::value>>
    static FunctionObject makeInvalid(R (C::*member)(Args...) const, const O* object) {
        FunctionObject f;
        f.bind<const C, const O>(member, object, kInvalid);
        return f;
    }

    bool empty() const { return m_kind == kEmpty; }
    bool invalid() const { return m_kind == kInvalid; }
    uint32_t kind() const { return m_kind; }

    bool operator==(const FunctionObject& other) const {
        if (m_kind >= kFirstTag && other.m_kind >= kFirstTag) {
            if (m_kind != kInvalid && other.m_kind != kInvalid && m_kind != other.m_kind) return false;
            return sameTarget(other) && m_object == other.m_object;
        }
        if (m_kind != other.m_kind) return false;
        if (m_kind == kMember) return sameTarget(other) && m_object == other.m_object;
        if (m_kind == kPlain) return sameTarget(other);
        return true;
    }
    bool operator!=(const FunctionObject& other) const { return !(*this == other); }

    R operator()(Args... args) const {
        if (m_kind == kPlain) return invokeFunction(std::forward<Args>(args)...);
        if (m_kind == kEmpty || m_kind == kInvalid || m_object == nullptr || m_invoker == nullptr ||
            nullTarget())
            return noResult();
        if (m_kind >= kFirstTag) setCurrentCallbackTag(m_kind);
        return m_invoker(*this, std::forward<Args>(args)...);
    }

private:
    typedef R (*Invoker)(const FunctionObject&, Args...);

    // C is the class the member is called on, O the object's own class (its type name
    // is kept); the object pointer is converted to C here, once.
    template <class C, class O, class M>
    void bind(M member, O* object, uint32_t kind) {
        static_assert(sizeof(M) <= sizeof(m_target), "member-function pointer wider than the target");
        std::memcpy(m_target, &member, sizeof(member));
        m_object = const_cast<void*>(static_cast<const void*>(static_cast<C*>(object)));
        // Kinds 0 and 2 name no member binding: such a member is an ordinary one, never
        // called through the member pointer's bits as a plain function.
        m_kind = kind == kEmpty || kind == kPlain ? static_cast<uint32_t>(kMember) : kind;
        m_typeName = typeid(const O*).name();
        m_invoker = &invokeMember<C, M>;
    }

    bool sameTarget(const FunctionObject& other) const {
        return m_target[0] == other.m_target[0] && m_target[1] == other.m_target[1];
    }
    bool nullTarget() const { return m_target[0] == 0 && m_target[1] == 0; }

    static R noResult() {
        if constexpr (!std::is_void<R>::value) return R();
    }

    // Turn the stored words back into the typed pointers, bit for bit.
    template <class M>
    M memberPointerCast() const {
        M member;
        std::memcpy(&member, m_target, sizeof(member));
        return member;
    }
    template <class O>
    O* objectPointerCast() const {
        return static_cast<O*>(m_object);
    }

    R invokeFunction(Args... args) const {
        return memberPointerCast<PlainFunction>()(std::forward<Args>(args)...);
    }
    template <class O, class M>
    static R invokeMember(const FunctionObject& f, Args... args) {
        return (f.objectPointerCast<O>()->*f.memberPointerCast<M>())(std::forward<Args>(args)...);
    }

    uint64_t m_target[2];    // plain function in word 0, or the whole member pointer
    void* m_object;          // object of a member binding; null otherwise
    uint32_t m_kind;         // see the table above
    const char* m_typeName;  // type_info name of a pointer to the bound class; never read
    Invoker m_invoker;       // typed call of the member binding; not compared
};

}  // namespace Detail

template <class R>
using TFunction0 = Detail::FunctionObject<R>;
template <class R, class A1>
using TFunction1 = Detail::FunctionObject<R, A1>;
template <class R, class A1, class A2>
using TFunction2 = Detail::FunctionObject<R, A1, A2>;
template <class R, class A1, class A2, class A3>
using TFunction3 = Detail::FunctionObject<R, A1, A2, A3>;
template <class R, class A1, class A2, class A3, class A4, class A5>
using TFunction5 = Detail::FunctionObject<R, A1, A2, A3, A4, A5>;

}  // namespace Infra
}  // namespace General
