// A component library named after its class id (SC_TEST_COMPONENT), exporting the
// creator "create<class id>Object" when SC_TEST_COMPONENT_CREATOR is 1. Its objects
// tell through their version record which library made them (name), in which order
// (major: a serial from 1) and for which server (minor: the port, build: 1 with a server).
#include <atomic>

#include "component/ComponentMap.h"

#define SC_STRING2(x) #x
#define SC_STRING(x) SC_STRING2(x)
#define SC_CREATOR2(name) create##name##Object
#define SC_CREATOR(name) SC_CREATOR2(name)

namespace {

std::atomic<int32_t> s_serial{0};

class TestComponent : public General::Component::IUnknown {
public:
    explicit TestComponent(const General::Component::ServerInfo* server)
        : m_serial(++s_serial),
          m_port(server ? static_cast<int32_t>(server->port) : 0),
          m_hasServer(server != nullptr) {}
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion(SC_STRING(SC_TEST_COMPONENT), m_serial, m_port, m_hasServer ? 1 : 0,
                                        "1", "");
    }

private:
    int32_t m_serial;
    int32_t m_port;
    bool m_hasServer;
};

}  // namespace

#if SC_TEST_COMPONENT_CREATOR
SC_COMPONENT_CREATOR SC_CREATOR(SC_TEST_COMPONENT)(General::Component::ServerInfo* server) {
    return new TestComponent(server);
}
#else
// Exported, but not under the creator's name.
SC_COMPONENT_CREATOR createSomethingElse(General::Component::ServerInfo* server) {
    return new TestComponent(server);
}
#endif
