// Fake client factories and their scripted clients.
#include "support/FakeClient.h"

#include "component/ComponentFactory.h"
#include "infra/infra3/Error.h"

namespace TestSupport {

using General::Component::Detail::CComponentHelper;

ScriptedClient::ScriptedClient(FakeClientFactory& factory, int32_t id) : m_factory(factory), m_id(id) {}

void ScriptedClient::destroy() {
    m_factory.record("destroy");
    // Zero logouts and two logouts both count as a bad end; only exactly one logout before
    // destroy() passes.
    if (logouts != 1) ++m_factory.badEnds;
    ++m_factory.destroyed;
    // Last, because the counters above are reached through this object's m_factory reference. The
    // client must come from new, as it does in create().
    delete this;
}

General::Infra::CVersion ScriptedClient::getVersion() {
    return General::Infra::CVersion("ScriptedClient", 1, 0, 0, "1", "");
}

bool ScriptedClient::isBroken() {
    return broken.load() || m_factory.allBroken.load();
}

bool ScriptedClient::login() {
    General::Component::ServerInfo info{};
    getServerInfo(info);
    {
        // The lock ends before the hook runs: m_mutex is not recursive, so a hook that calls
        // loginUser() on this client would otherwise deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loginUser = info.userName;
    }
    ++logins;
    ++m_factory.logins;
    m_factory.record("login");
    // Runs before loginSucceeds is read, so a hook can still decide the outcome of this very
    // login. The counters have risen by then, so failed logins are counted too.
    m_factory.runLoginHook(*this);
    if (!m_factory.loginSucceeds.load()) return false;
    // Clears this client's own flag only; isBroken() still answers true while the factory's
    // allBroken is set.
    broken = false;
    return true;
}

bool ScriptedClient::logout() {
    ++logouts;
    ++m_factory.logouts;
    m_factory.record("logout");
    if (const int32_t error = m_factory.logoutError.load()) General::Infra::setLastError(error);
    return true;
}

void ScriptedClient::getClientID(int32_t& id) {
    id = m_id;
}

FakeClientFactory::FakeClientFactory(const char* classId) : m_classId(classId) {
    registerAgain();
}

FakeClientFactory::~FakeClientFactory() {
    unregister();
}

General::Component::IClient* FakeClientFactory::create(const General::Component::ServerInfo&) {
    if (createFails.load()) return nullptr;
    ++created;
    // A refused creation uses up no id, and reset() leaves nextId alone, so ids keep rising from
    // one test to the next.
    return new ScriptedClient(*this, nextId++);
}

void FakeClientFactory::registerAgain() {
    CComponentHelper::registerFactory(this, "Client");
}

void FakeClientFactory::unregister() {
    CComponentHelper::unregisterFactory(this, "Client");
}

void FakeClientFactory::reset() {
    created = logins = logouts = destroyed = badEnds = 0;
    loginSucceeds = true;
    createFails = false;
    allBroken = false;
    logoutError = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_loginHook = nullptr;
}

void FakeClientFactory::setLoginHook(std::function<void(ScriptedClient&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginHook = std::move(hook);
}

void FakeClientFactory::runLoginHook(ScriptedClient& client) {
    std::function<void(ScriptedClient&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock and called outside it, so the hook itself may call record(),
        // events() or setLoginHook(), which take the same mutex.
        hook = m_loginHook;
    }
    if (hook) hook(client);
}

std::vector<std::string> FakeClientFactory::events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void FakeClientFactory::record(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
}

FakeClientFactory& rtspClients() {
    // Held by pointer and not deleted, so no destructor unregisters the factory at process exit.
    static FakeClientFactory* factory = new FakeClientFactory("Rtsp");
    return *factory;
}

FakeClientFactory& localClients() {
    static FakeClientFactory* factory = new FakeClientFactory("Local");
    return *factory;
}

ManualClock& lastingManualClock() {
    static ManualClock* clock = new ManualClock;
    return *clock;
}

General::Component::ServerInfo serverRecord(const char* address, const char* user, const char* pw) {
    General::Component::ServerInfo server{};
    server.address = address;
    server.port = 554;
    server.userName = user;
    server.password = pw;
    return server;
}

}  // namespace TestSupport
