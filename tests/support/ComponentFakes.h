// Fakes for component tests: a component that counts its destroy calls, a client with a
// settable id, and a test interface with a factory that makes either.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "component/ComPtr.h"
#include "component/ComponentFactory.h"
#include "component/Unknown.h"

namespace TestSupport {

using General::Component::IUnknown;

inline General::Infra::CVersion fakeVersion() {
    return General::Infra::CVersion("Fake", 1, 0, 0, "1", "");
}

// Counts destroy calls in a counter that outlives the object; onDestroy runs before the
// object is deleted.
class FakeComponent : public IUnknown {
public:
    explicit FakeComponent(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
    void destroy() override {
        if (onDestroy) onDestroy(this);
        if (m_destroyed) ++*m_destroyed;
        delete this;
    }
    General::Infra::CVersion getVersion() override { return fakeVersion(); }

    std::function<void(FakeComponent*)> onDestroy;

private:
    std::atomic<int>* m_destroyed;
};

// A test interface with its factory, as components outside the library declare them.
class ITestThing : public IUnknown {
public:
    static const char* iid() { return "TestThing"; }
    virtual int value() = 0;

    class IFactory : public General::Component::IFactoryUnknown {
    public:
        virtual IUnknown* create(const std::string& name, const std::string& option) = 0;
        virtual IUnknown* instance(int channel, int stream) = 0;
    };
};

class TestThing : public ITestThing {
public:
    TestThing(std::string name, std::atomic<int>* destroyed)
        : name(std::move(name)), m_destroyed(destroyed) {}
    void destroy() override {
        if (m_destroyed) ++*m_destroyed;
        delete this;
    }
    General::Infra::CVersion getVersion() override { return fakeVersion(); }
    int value() override { return 42; }

    std::string name;

private:
    std::atomic<int>* m_destroyed;
};

// Makes TestThings (or whatever make returns); registers under iid for its lifetime.
class TestThingFactory : public ITestThing::IFactory {
public:
    TestThingFactory(const char* classId, const char* iid = ITestThing::iid())
        : m_classId(classId), m_iid(iid) {
        General::Component::Detail::CComponentHelper::registerFactory(this, m_iid);
    }
    ~TestThingFactory() override {
        General::Component::Detail::CComponentHelper::unregisterFactory(this, m_iid);
    }
    const char* getClassID() override { return m_classId; }
    IUnknown* create(const std::string& name, const std::string& option) override {
        lastName = name;
        lastOption = option;
        return make ? make() : new TestThing(name, &destroyed);
    }
    IUnknown* instance(int channel, int stream) override {
        lastName = std::to_string(channel) + "/" + std::to_string(stream);
        return make ? make() : new TestThing(lastName, &destroyed);
    }

    std::function<IUnknown*()> make;
    std::string lastName, lastOption;
    std::atomic<int> destroyed{0};

private:
    const char* m_classId;
    const char* m_iid;
};

// A client whose id is settable (-1 leaves the caller's preset alone).
class FakeClient : public General::Component::IClient {
public:
    explicit FakeClient(int32_t id, std::atomic<int>* destroyed = nullptr)
        : m_id(id), m_destroyed(destroyed) {}
    void destroy() override {
        if (m_destroyed) ++*m_destroyed;
        delete this;
    }
    General::Infra::CVersion getVersion() override { return fakeVersion(); }
    bool isBroken() override { return false; }
    bool login() override { return true; }
    bool logout() override { return true; }
    void getClientID(int32_t& id) override {
        if (m_id != -1) id = m_id;
    }

private:
    int32_t m_id;
    std::atomic<int>* m_destroyed;
};

// The live count of a class name ("" for objects not handed out yet).
inline int32_t liveCount(const std::string& name) {
    std::map<std::string, int32_t> counts;
    General::Component::getInstanceCounts(counts);
    auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace TestSupport
