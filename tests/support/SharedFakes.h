// A shared component keyed by its JSON description, as the real-time helpers are.
#pragma once

#include <atomic>
#include <functional>

#include "component/ObjectTable.h"
#include "json/value.h"
#include "support/ComponentFakes.h"

namespace TestSupport {

// Tag lets each test suite use a table of its own.
template <int Tag>
class SharedThing : public General::Component::IUnknown {
public:
    explicit SharedThing(const Json::Value& key) : m_key(key) { ++created; }
    ~SharedThing() override { alive = 0; }
    void destroy() override {
        if (onDestroy) onDestroy(this);
        ++destroyed;
        delete this;
    }
    General::Infra::CVersion getVersion() override { return fakeVersion(); }
    const Json::Value& getKey() const { return m_key; }

    uint32_t alive = 0xA11FE;  // 0 once destroyed

    static inline std::atomic<int> created{0}, destroyed{0};
    static inline std::function<void(SharedThing*)> onDestroy;

private:
    Json::Value m_key;
};

}  // namespace TestSupport
