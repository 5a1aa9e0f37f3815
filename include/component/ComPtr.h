// TComPtr, the smart pointer that holds a component and the client it came through, and
// the creation helpers that find a factory and wrap what it makes.
//
// A TComPtr owns one reference to each pointer it holds; copies add one to both, and
// destruction releases the component, then the client. One TComPtr object is used by
// one thread at a time; different TComPtrs of one component may live on any threads.
// Every call through operator-> first makes the held client the calling thread's current
// client (a TComPtr without a client leaves the thread's current client as it was).
//
// Every interface T used here has a static iid() and a factory interface T::IFactory.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "component/Client.h"
#include "component/ComponentFactory.h"
#include "component/Unknown.h"

namespace General {
namespace Component {

// Makes client the calling thread's current client (its id, or -1 when the client fills
// in none). false for null (the thread's value stays) or when the slot refused the value.
SC_API bool setCurrentClient(IClient* client);
// The id of the calling thread's current client; 0 when it never set one.
SC_API int32_t getCurrentClientID();

template <class T>
class TComPtr {
public:
    TComPtr() : m_object(nullptr), m_client(nullptr) {}
    // Takes over one reference to each (prepared by the creation helpers). An object that
    // is not a T is released at once; the client is kept.
    TComPtr(IUnknown* object, IClient* client) : m_object(castTo(object)), m_client(client) {
        if (object && !m_object) Detail::releaseObject(object);
    }
    TComPtr(const TComPtr& other) : m_object(other.m_object), m_client(other.m_client) {
        Detail::addRefObject(m_object);
        Detail::addRefObject(m_client);
    }
    TComPtr(TComPtr&& other) noexcept : m_object(other.m_object), m_client(other.m_client) {
        other.m_object = nullptr;
        other.m_client = nullptr;
    }
    // From a TComPtr of another interface: the object cast to T (null when it is not one,
    // the client still held), with a reference added to both.
    template <class U, class = std::enable_if_t<!std::is_same<U, T>::value> >
    TComPtr(const TComPtr<U>& other)  // NOLINT: converts like a pointer
        : m_object(castTo(other.get())), m_client(other.m_client) {
        Detail::addRefObject(m_object);
        Detail::addRefObject(m_client);
    }
    ~TComPtr() {
        Detail::releaseObject(m_object);
        Detail::releaseObject(m_client);
    }

    // Copy and swap: the new pointers are referenced before the old ones are released.
    TComPtr& operator=(const TComPtr& other) {
        if (this != &other) TComPtr(other).swap(*this);
        return *this;
    }
    TComPtr& operator=(TComPtr&& other) noexcept {
        if (this != &other) TComPtr(std::move(other)).swap(*this);
        return *this;
    }
    void swap(TComPtr& other) noexcept {
        if (this == &other) return;
        std::swap(m_object, other.m_object);
        std::swap(m_client, other.m_client);
    }
    // Releases both pointers; both fields become null.
    void reset() { TComPtr().swap(*this); }

    T* operator->() const {
        setCurrentClient(m_client);
        return m_object;
    }
    // The object, without touching the current client.
    T* get() const { return m_object; }
    bool operator!() const { return m_object == nullptr; }
    explicit operator bool() const { return m_object != nullptr; }
    // The client with a reference of its own, as a TComPtr without a client.
    TComPtr<IClient> getClient() const {
        Detail::addRefObject(m_client);
        return TComPtr<IClient>(m_client, nullptr);
    }

private:
    template <class U>
    friend class TComPtr;

    static T* castTo(IUnknown* object) {
        if constexpr (std::is_same<T, IUnknown>::value)
            return object;
        else
            return dynamic_cast<T*>(object);
    }

    T* m_object;
    IClient* m_client;
};

namespace Detail {

// A created object (prepared with prepareCreatedObject) and its client in a TComPtr.
template <class T>
TComPtr<T> wrapCreatedObject(IUnknown* object, IClient* client) {
    return TComPtr<T>(prepareCreatedObject(object), client);
}

// An object from an instance operation (prepared with prepareInstance) and its client.
template <class T>
TComPtr<T> wrapInstance(IUnknown* object, IClient* client) {
    return TComPtr<T>(prepareInstance(object), client);
}

// Text arguments reach a factory as standard strings; everything else as given.
inline std::string factoryArgument(const char* text) {
    return text ? std::string(text) : std::string();
}
inline std::string factoryArgument(char* text) {
    return factoryArgument(static_cast<const char*>(text));
}
template <class A>
A&& factoryArgument(A&& value) {
    return std::forward<A>(value);
}

}  // namespace Detail

// T's factory for the class id and server, or null (last error as the registry lookup
// sets it; no code of its own when the factory is not a T::IFactory). A client obtained
// for the server is handed back in client, with a reference the caller owns.
template <class T>
typename T::IFactory* getComponentFactory(const ClassID& classId, const ServerInfo& server,
                                          IClient*& client) {
    IFactoryUnknown* factory =
        Detail::CComponentHelper::getComponentFactory(T::iid(), classId, server, client);
    return dynamic_cast<typename T::IFactory*>(factory);
}

namespace Detail {

// Looks up T's factory; when there is none, releases the client the lookup obtained.
template <class T>
typename T::IFactory* factoryOrDropClient(const ClassID& classId, const ServerInfo& server,
                                          IClient*& client) {
    client = nullptr;
    typename T::IFactory* factory = getComponentFactory<T>(classId, server, client);
    if (!factory) {
        dropClientKeepingLastError(client);
        client = nullptr;
    }
    return factory;
}

}  // namespace Detail

// A new component from T::IFactory::create(args...). An empty TComPtr when there is no
// factory (last error of the lookup); a TComPtr with a null object and the client when
// the factory made nothing (last error 0x1003000D).
template <class T, class A1, class A2>
TComPtr<T> createObject(A1&& a1, A2&& a2, const ClassID& classId, const ServerInfo& server) {
    IClient* client = nullptr;
    typename T::IFactory* factory = Detail::factoryOrDropClient<T>(classId, server, client);
    if (!factory) return TComPtr<T>();
    return Detail::wrapCreatedObject<T>(factory->create(Detail::factoryArgument(std::forward<A1>(a1)),
                                                        Detail::factoryArgument(std::forward<A2>(a2))),
                                        client);
}

namespace Detail {

// The instance path shared by the getInstance forms.
template <class T, class... A>
TComPtr<T> instanceFrom(const ClassID& classId, const ServerInfo& server, A&&... args) {
    IClient* client = nullptr;
    typename T::IFactory* factory = factoryOrDropClient<T>(classId, server, client);
    if (!factory) return TComPtr<T>();
    return wrapInstance<T>(factory->instance(factoryArgument(std::forward<A>(args))...), client);
}

}  // namespace Detail

// A component, possibly shared, from T::IFactory::instance(args...). Failures as for
// createObject, with 0x1003000E when the factory gives nothing.
template <class T, class A1>
TComPtr<T> getInstance(A1&& a1, const ClassID& classId, const ServerInfo& server) {
    return Detail::instanceFrom<T>(classId, server, std::forward<A1>(a1));
}
template <class T, class A1, class A2>
TComPtr<T> getInstance(A1&& a1, A2&& a2, const ClassID& classId, const ServerInfo& server) {
    return Detail::instanceFrom<T>(classId, server, std::forward<A1>(a1), std::forward<A2>(a2));
}
template <class T, class A1, class A2, class A3>
TComPtr<T> getInstance(A1&& a1, A2&& a2, A3&& a3, const ClassID& classId, const ServerInfo& server) {
    return Detail::instanceFrom<T>(classId, server, std::forward<A1>(a1), std::forward<A2>(a2),
                                   std::forward<A3>(a3));
}

}  // namespace Component
}  // namespace General
