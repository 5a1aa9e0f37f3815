// Fake client factories and the clients they make, as client libraries outside the
// library provide them: registered under "Client" with a class prefix ("Rtsp", "Local"),
// counting creations, logins, logouts and destructions, and able to fail on request.
//
// The factories live for the whole test process (wrappers keep a pointer to them); a
// test resets one with reset() and uses server addresses of its own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "component/Client.h"
#include "support/TestClock.h"

namespace TestSupport {

class FakeClientFactory;

// A client whose login and broken answers come from its factory's settings.
class ScriptedClient : public General::Component::IClient {
public:
    ScriptedClient(FakeClientFactory& factory, int32_t id);
    void destroy() override;
    General::Infra::CVersion getVersion() override;
    bool isBroken() override;
    bool login() override;
    bool logout() override;
    void getClientID(int32_t& id) override;
    int32_t id() const { return m_id; }

    std::atomic<int> logins{0}, logouts{0};
    // Set by a test to make this client report a broken connection.
    std::atomic<bool> broken{false};
    // The user name getServerInfo gave at the last login.
    std::string loginUser() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loginUser;
    }

private:
    FakeClientFactory& m_factory;
    int32_t m_id;
    std::mutex m_mutex;
    std::string m_loginUser;  // guarded by m_mutex
};

class FakeClientFactory : public General::Component::IClient::IFactory {
public:
    // Registers under "Client" with the class id.
    explicit FakeClientFactory(const char* classId);
    ~FakeClientFactory() override;

    const char* getClassID() override { return m_classId; }
    General::Component::IClient* create(const General::Component::ServerInfo& server) override;

    void registerAgain();
    void unregister();
    // Clears the counters and the settings (logins succeed, creation succeeds).
    void reset();

    // Things that happened to the clients, in order: "login", "logout", "destroy".
    std::vector<std::string> events();
    void record(const std::string& event);

    std::atomic<int> created{0}, logins{0}, logouts{0}, destroyed{0};
    // Clients destroyed without exactly one logout before.
    std::atomic<int> badEnds{0};
    std::atomic<bool> loginSucceeds{true}, createFails{false};
    // Every client reports a broken connection while set.
    std::atomic<bool> allBroken{false};
    std::atomic<int32_t> nextId{1};
    // The last error every logout leaves behind (0: logouts leave it alone).
    std::atomic<int32_t> logoutError{0};
    // Runs inside every login after it was counted, before the login answers.
    void setLoginHook(std::function<void(ScriptedClient&)> hook);
    void runLoginHook(ScriptedClient& client);

private:
    const char* m_classId;
    std::mutex m_mutex;
    std::vector<std::string> m_events;                 // guarded by m_mutex
    std::function<void(ScriptedClient&)> m_loginHook;  // guarded by m_mutex
};

// The process's fake client factories of class "Rtsp" and "Local", made on first use.
FakeClientFactory& rtspClients();
FakeClientFactory& localClients();

// A manual clock never destroyed: the "ClientCheck" timer's threads may read the
// installed clock after a test ends.
ManualClock& lastingManualClock();

// A server record for address and user with password pw; the texts must outlive it.
General::Component::ServerInfo serverRecord(const char* address, const char* user, const char* pw);

}  // namespace TestSupport
