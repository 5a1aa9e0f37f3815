// Client objects: the framework's record, the same-server and idle tests, login states,
// status procedures and abort.
#include "component/Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Component/ClientInternal.h"
#include "infra/infra3/Error.h"
#include "support/ComponentFakes.h"
#include "support/FakeClient.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

using namespace General::Component;
using General::Infra::getLastError;
using General::Infra::setLastError;
using TestSupport::ScriptedClient;

namespace {

// Clients are built directly, without the list or a lookup, so each test holds the only reference
// and can check the record's functions one by one.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { factory().reset(); }

    static TestSupport::FakeClientFactory& factory() { return TestSupport::rtspClients(); }

    // A client with its record, as a wrapper makes it, held by the test alone.
    ScriptedClient* makeClient(const ServerInfo& server, const char* classId = "Rtsp",
                               bool createdByCreate = false) {
        // The second argument is the id the client reports, which the comparison by id relies on.
        auto* client = new ScriptedClient(factory(), 9);
        // A record can be attached only once; a second call on the same client is a fatal
        // assertion.
        clientCreateInternal(client, ClassID(classId), server, createdByCreate);
        // Leaves the count at 1, so each client made here needs exactly one releaseObject.
        Detail::prepareCreatedObject(client);
        return client;
    }

    TestSupport::ManualClock& clock = TestSupport::lastingManualClock();
    TestSupport::ScopedClock installed{clock};
};

// A server record with every field set, over texts that live in the record.
struct FullRecord {
    // These values are the baseline for the comparison table below: each "false" case must set
    // something different from what stands here, for instance extraFlag1 from 0 to 1 and
    // extraFlag2 from 1 to 0.
    FullRecord() {
        server = TestSupport::serverRecord("10.0.0.1", "admin", "pw");
        server.extraText1 = "t1";
        server.extraFlag1 = 0;
        server.extraFlag2 = 1;
        server.extraShort = 7;
        server.protocol = "General";
        server.url = "rtsp://10.0.0.1/1";
        server.extraText3 = "t3";
        server.extraText4 = "t4";
        server.extraNumber1 = 11;
        server.extraText5 = "t5";
        server.extraByte = 3;
        // Bit 0 is the part of this field that takes part in the comparison.
        server.extraBit = 1;
        server.extraNumber2 = 22;
        server.extraNumber3 = 33;
        server.extraText6 = "t6";
        server.extraText7 = "t7";
        server.extraText8 = "t8";
    }
    ServerInfo server;
};

// One client is compared with many requests that each differ from its record in one respect. The
// table is the list of what makes two servers the same, so a newly compared field needs a case
// here.
TEST_F(ClientTest, SameServerComparesClassPrefixAndTheComparedFields) {
    const FullRecord base;
    ScriptedClient* client = makeClient(base.server, "Rtsp");
    struct Case {
        const char* name;
        const char* classId;
        // Edits a fresh copy of the baseline, so changes never add up across cases.
        std::function<void(ServerInfo&)> change;
        bool same;
    } const cases[] = {
        {"equal record, real-time class", "Rtsp.MediaRealStream", [](ServerInfo&) {}, true},
        {"equal record, file class", "Rtsp.MediaFileStream", [](ServerInfo&) {}, true},
        {"bare prefix", "Rtsp", [](ServerInfo&) {}, true},
        {"other prefix", "Rtp.MediaRealStream", [](ServerInfo&) {}, false},
        {"shorter prefix", "Rt.MediaRealStream", [](ServerInfo&) {}, false},
        {"longer prefix", "RtspX.MediaRealStream", [](ServerInfo&) {}, false},
        {"empty prefix", ".MediaRealStream", [](ServerInfo&) {}, false},
        {"extraText4 not compared", "Rtsp.X", [](ServerInfo& s) { s.extraText4 = "other"; }, true},
        {"extraText8 not compared", "Rtsp.X", [](ServerInfo& s) { s.extraText8 = nullptr; }, true},
        {"extraShort not compared", "Rtsp.X", [](ServerInfo& s) { s.extraShort = 99; }, true},
        {"extraNumber3 not compared", "Rtsp.X", [](ServerInfo& s) { s.extraNumber3 = 99; }, true},
        {"extraBit above bit 0", "Rtsp.X", [](ServerInfo& s) { s.extraBit = 0xFF; }, true},
        {"same texts at other addresses", "Rtsp.X",
         [](ServerInfo& s) {
             // Static because the request keeps the bare pointers and is compared after this
             // lambda has returned; ordinary locals would be gone by then. Their addresses differ
             // from the literals, so a pointer comparison would fail this case.
             static const std::string user("admin"), password("pw");
             s.userName = user.c_str();
             s.password = password.c_str();
         },
         true},
        {"address", "Rtsp.X", [](ServerInfo& s) { s.address = "10.0.0.2"; }, false},
        {"port", "Rtsp.X", [](ServerInfo& s) { s.port = 80; }, false},
        {"user", "Rtsp.X", [](ServerInfo& s) { s.userName = "guest"; }, false},
        {"password", "Rtsp.X", [](ServerInfo& s) { s.password = "PW"; }, false},
        {"null password", "Rtsp.X", [](ServerInfo& s) { s.password = nullptr; }, false},
        {"extraText1", "Rtsp.X", [](ServerInfo& s) { s.extraText1 = "x"; }, false},
        {"extraFlag1", "Rtsp.X", [](ServerInfo& s) { s.extraFlag1 = 1; }, false},
        {"extraFlag2", "Rtsp.X", [](ServerInfo& s) { s.extraFlag2 = 0; }, false},
        {"extraNumber1", "Rtsp.X", [](ServerInfo& s) { s.extraNumber1 = 0; }, false},
        {"protocol", "Rtsp.X", [](ServerInfo& s) { s.protocol = "Private"; }, false},
        {"url", "Rtsp.X", [](ServerInfo& s) { s.url = nullptr; }, false},
        {"extraText6", "Rtsp.X", [](ServerInfo& s) { s.extraText6 = "x"; }, false},
        {"extraText7", "Rtsp.X", [](ServerInfo& s) { s.extraText7 = "x"; }, false},
        {"extraByte", "Rtsp.X", [](ServerInfo& s) { s.extraByte = 4; }, false},
        {"extraNumber2", "Rtsp.X", [](ServerInfo& s) { s.extraNumber2 = 0; }, false},
        {"extraText5", "Rtsp.X", [](ServerInfo& s) { s.extraText5 = "x"; }, false},
        {"extraText3", "Rtsp.X", [](ServerInfo& s) { s.extraText3 = "x"; }, false},
        {"extraBit bit 0", "Rtsp.X", [](ServerInfo& s) { s.extraBit = 0; }, false},
    };
    for (const Case& c : cases) {
        ServerInfo request = base.server;
        c.change(request);
        EXPECT_EQ(clientIsSameAs(client, ClassID(c.classId), request), c.same) << c.name;
    }
    Detail::releaseObject(client);

    // A null user name in the record and an empty one are the same.
    ServerInfo noUser = base.server;
    // The record is made with null and the request asks with an empty text, which must match or an
    // anonymous user would get a second client.
    noUser.userName = nullptr;
    ScriptedClient* anonymous = makeClient(noUser);
    ServerInfo emptyUser = base.server;
    emptyUser.userName = "";
    EXPECT_TRUE(clientIsSameAs(anonymous, ClassID("Rtsp.X"), emptyUser));
    Detail::releaseObject(anonymous);
}

// An id identifies a client only together with the prefix: 9 under "Local" is not this client,
// although the id agrees.
TEST_F(ClientTest, SameIdComparesPrefixAndReportedId) {
    ScriptedClient* client = makeClient(TestSupport::serverRecord("a", "u", "p"));
    EXPECT_TRUE(clientIsSameAs(client, ClassID("Rtsp.MediaRealStream"), 9));
    EXPECT_FALSE(clientIsSameAs(client, ClassID("Rtsp.MediaRealStream"), 8));
    EXPECT_FALSE(clientIsSameAs(client, ClassID("Local.MediaRealStream"), 9));
    Detail::releaseObject(client);
}

TEST_F(ClientTest, ServerInfoIsAnOwnedCopy) {
    FullRecord full;
    std::string user = "admin", address = "10.0.0.1";
    full.server.userName = user.c_str();
    full.server.address = address.c_str();
    ScriptedClient* client = makeClient(full.server);
    // Overwrites the texts the client was made from. A record that kept the pointers instead of
    // copying the texts would now report the new content.
    user = "changed";
    address = "changed";

    ServerInfo out{};
    // Only bit 0 may be written: 0xF0 with the record's bit set to 1 gives the 0xF1 expected
    // below.
    out.extraBit = 0xF0;  // bits above 0 are the caller's
    EXPECT_TRUE(client->getServerInfo(out));
    EXPECT_STREQ(out.address, "10.0.0.1");
    EXPECT_STREQ(out.userName, "admin");
    EXPECT_STREQ(out.password, "pw");
    EXPECT_STREQ(out.url, "rtsp://10.0.0.1/1");
    EXPECT_STREQ(out.extraText8, "t8");
    EXPECT_EQ(out.port, 554u);
    EXPECT_EQ(out.extraShort, 7);
    EXPECT_EQ(out.extraNumber3, 33u);
    EXPECT_EQ(out.extraBit, 0xF1);
    Detail::releaseObject(client);
}

// A null user name is reported as an empty text with a log line. It may be filled in later, but
// only once.
TEST_F(ClientTest, UserNameIsSavedOnceAndAnEmptyOneIsReported) {
    TestSupport::LogCapture log(6);
    ScriptedClient* client = makeClient(TestSupport::serverRecord("a", nullptr, "p"));
    ServerInfo out{};
    client->getServerInfo(out);
    EXPECT_STREQ(out.userName, "");
    EXPECT_TRUE(log.contains("userName of client is a null string!"));

    EXPECT_TRUE(client->saveUserName("operator"));
    EXPECT_FALSE(log.contains("has already saved"));
    // Still returns true although nothing is stored; only the log line and the unchanged name tell
    // that the call was refused.
    EXPECT_TRUE(client->saveUserName("other"));
    EXPECT_TRUE(log.contains("username of client has already saved."));
    client->getServerInfo(out);
    EXPECT_STREQ(out.userName, "operator");
    Detail::releaseObject(client);
}

// Goes from created to logged in, then to broken and back, with a failed login tried from both
// created and broken. A failure keeps the state as it was in each case.
TEST_F(ClientTest, LoginStatesFollowTheTable) {
    // The fourth and the last value have no counterpart in the CTime that the login time is
    // compared with.
    TestSupport::DateTime local{2024, 3, 9, 6, 14, 25, 36, 0};
    clock.setLocal(local);
    ScriptedClient* client = makeClient(TestSupport::serverRecord("a", "u", "p"));
    EXPECT_TRUE(clientIsCreated(client));
    General::Infra::CTime loginTime;
    client->getLoginTime(loginTime);
    // Before the first successful login the time equals a default-built CTime.
    EXPECT_TRUE(loginTime == General::Infra::CTime());

    factory().loginSucceeds = false;
    EXPECT_FALSE(clientLogin(client));
    EXPECT_TRUE(clientIsCreated(client)) << "a failed login changes nothing";

    factory().loginSucceeds = true;
    EXPECT_TRUE(clientLogin(client));
    EXPECT_TRUE(clientIsLogined(client));
    client->getLoginTime(loginTime);
    EXPECT_TRUE(loginTime == General::Infra::CTime(2024, 3, 9, 14, 25, 36));

    // Asks the client whether its connection is lost and changes the state only if it is; the
    // result tells whether it is broken.
    EXPECT_FALSE(clientUpdateBroken(client));
    EXPECT_TRUE(clientIsLogined(client));
    client->broken = true;
    EXPECT_TRUE(clientUpdateBroken(client));
    EXPECT_TRUE(clientIsBroken(client));
    factory().loginSucceeds = false;
    EXPECT_FALSE(clientLogin(client));
    EXPECT_TRUE(clientIsBroken(client));
    factory().loginSucceeds = true;
    EXPECT_TRUE(clientLogin(client));
    EXPECT_TRUE(clientIsLogined(client));

    // Returns the mark as it was before the call, so only the first caller sees 0.
    EXPECT_EQ(clientGetAndMarkUsing(client), 0);
    EXPECT_EQ(clientGetAndMarkUsing(client), 1);
    EXPECT_EQ(clientGetAndMarkUsing(client), 1);
    Detail::releaseObject(client);
}

// Three clients of the same age differ in one point each: waiting never logged in, direct was made
// for a direct user, loggedIn succeeded. Only the first can become idle, and only once its age
// exceeds 300000 ms.
TEST_F(ClientTest, IdleOnlyWhenNeverLoggedInAndLastAttemptOlderThanTheLimit) {
    const ServerInfo server = TestSupport::serverRecord("a", "u", "p");
    ScriptedClient* waiting = makeClient(server);
    ScriptedClient* direct = makeClient(server, "Rtsp", true);
    ScriptedClient* loggedIn = makeClient(server);
    ASSERT_TRUE(clientLogin(loggedIn));

    clock.advanceMilliseconds(300000);
    EXPECT_FALSE(clientIsIdle(waiting)) << "exactly the limit is not idle";
    clock.advanceMilliseconds(1);
    EXPECT_TRUE(clientIsIdle(waiting));
    EXPECT_FALSE(clientIsIdle(direct)) << "made for a direct user";
    EXPECT_FALSE(clientIsIdle(loggedIn));
    clock.advanceMilliseconds(10000000);
    EXPECT_FALSE(clientIsIdle(loggedIn)) << "logged in, at any age";

    // A new attempt restarts the time.
    factory().loginSucceeds = false;
    // The attempt counts even though it fails, so the age starts again from 0 and takes another
    // 300001 ms to pass the limit.
    EXPECT_FALSE(clientLogin(waiting));
    EXPECT_FALSE(clientIsIdle(waiting));
    clock.advanceMilliseconds(300001);
    EXPECT_TRUE(clientIsIdle(waiting));

    for (IClient* c :
         {static_cast<IClient*>(waiting), static_cast<IClient*>(direct), static_cast<IClient*>(loggedIn)})
        Detail::releaseObject(c);
}

// Records each status call, and the order of calls and logouts through the factory.
struct StatusRecorder {
    // The client arrives in a smart pointer, but only the bare pointer is stored. Keeping the
    // smart pointer would hold a reference and break the count checked after abort.
    void onStatus(void* data, ClassID classId, TComPtr<IClient> client, IClient::Status status, int value) {
        calls.push_back({data, classId.name ? classId.name : "", client.get(), status, value});
        // Goes into the same event list as the fake's logout, which makes the order between the
        // two visible.
        TestSupport::rtspClients().record(tag);
    }
    // Built anew on each call, yet two from the same recorder are equal, so a fresh one can be
    // used to detach. It refers to this object, which must stay in place while attached.
    IClient::StatusProc proc() { return IClient::StatusProc(&StatusRecorder::onStatus, this); }

    struct Call {
        void* data;
        std::string classId;
        IClient* client;
        IClient::Status status;
        int value;
    };
    std::vector<Call> calls;
    std::string tag = "status";
};

TEST_F(ClientTest, StatusProceduresAttachOnceInEightSlots) {
    ScriptedClient* client = makeClient(TestSupport::serverRecord("a", "u", "p"));
    // One more than there are slots, each a distinct object and so a distinct procedure.
    StatusRecorder recorders[9];
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(client->attachStatusProc(recorders[i].proc())) << i;
    EXPECT_FALSE(client->attachStatusProc(recorders[0].proc())) << "already attached";
    EXPECT_FALSE(client->attachStatusProc(recorders[8].proc())) << "no ninth slot";
    EXPECT_FALSE(client->attachStatusProc(IClient::StatusProc())) << "empty";

    // Frees a slot in the middle, so the attach below must search for a gap and not just append.
    EXPECT_TRUE(client->detachStatusProc(recorders[3].proc()));
    EXPECT_FALSE(client->detachStatusProc(recorders[3].proc())) << "no longer attached";
    EXPECT_FALSE(client->detachStatusProc(IClient::StatusProc()));
    EXPECT_TRUE(client->attachStatusProc(recorders[8].proc())) << "the freed slot is used";
    Detail::releaseObject(client);
}

// Abort tells the attached procedures first, in the order of attachment, and logs out afterwards,
// so they still see a client that has not been logged out.
TEST_F(ClientTest, AbortCallsEveryStatusProcedureBeforeLogout) {
    ScriptedClient* client = makeClient(TestSupport::serverRecord("a", "u", "p"), "Rtsp.MediaRealStream");
    int data = 0;
    // The address only has to come back unchanged as the first argument of each procedure.
    client->setCustomData(&data);
    EXPECT_EQ(client->getCustomData(), &data);
    StatusRecorder first, second;
    first.tag = "first";
    second.tag = "second";
    ASSERT_TRUE(client->attachStatusProc(first.proc()));
    ASSERT_TRUE(client->attachStatusProc(second.proc()));
    // The starting point for the count after abort, which must be the same again.
    ASSERT_EQ(getRefCount(client), 1);

    // The argument is passed on to the procedures as it is; -7 is just a recognisable value.
    EXPECT_TRUE(client->abort(-7));
    EXPECT_EQ(factory().events(), (std::vector<std::string>{"first", "second", "logout"}));
    for (StatusRecorder* r : {&first, &second}) {
        ASSERT_EQ(r->calls.size(), 1u);
        EXPECT_EQ(r->calls[0].data, &data);
        EXPECT_EQ(r->calls[0].classId, "Rtsp.MediaRealStream");
        EXPECT_EQ(r->calls[0].client, client);
        EXPECT_EQ(r->calls[0].status, IClient::kStatusAborted);
        EXPECT_EQ(r->calls[0].value, -7);
    }
    EXPECT_EQ(getRefCount(client), 1) << "abort's own reference is given back";
    // Abort ends the login, not the object; that takes the holder's release.
    EXPECT_EQ(factory().destroyed, 0);
    Detail::releaseObject(client);
    EXPECT_EQ(factory().destroyed, 1);
}

TEST_F(ClientTest, ExtensionsAreNotProvidedByDefault) {
    ScriptedClient* client = makeClient(TestSupport::serverRecord("a", "u", "p"));
    // Wrapped so that calls with different arguments run through one loop. A default version
    // returns false and leaves 0x10030010, whatever it is given.
    const std::function<bool()> calls[] = {
        [&] { return client->extension9(nullptr); },  [&] { return client->extension10(nullptr, 1); },
        [&] { return client->extension11(nullptr); }, [&] { return client->extension12(nullptr); },
        [&] { return client->extension13(); },        [&] { return client->extension14(nullptr); },
    };
    for (const auto& call : calls) {
        // Cleared for each call, otherwise the code left by the previous one would satisfy the
        // check.
        setLastError(0);
        EXPECT_FALSE(call());
        EXPECT_EQ(getLastError(), 0x10030010);
    }
    Detail::releaseObject(client);
}

TEST_F(ClientTest, PasswordCopyIsWipedWhenTheRecordGoes) {
    // The record is built in storage of our own, so its bytes can be read after it is gone.
    alignas(ClientInternal) unsigned char storage[sizeof(ClientInternal)];
    const char password[] = "Pw-9f3k";  // short enough to sit inside the record
    ServerInfo server = TestSupport::serverRecord("a", "u", password);
    // Built in place, so nothing frees it and the destructor has to be called by hand below.
    auto* record = new (storage) ClientInternal(ClassID("Rtsp"), server, false);
    ASSERT_EQ(record->password, password);
    // Searches the raw bytes of the record for the password without its terminator; an end result
    // means not found.
    auto contains = [&] {
        const char* begin = reinterpret_cast<const char*>(storage);
        const char* end = begin + sizeof storage;
        return std::search(begin, end, password, password + std::strlen(password)) != end;
    };
    // Proves that the text really lies in this storage. If it were kept elsewhere, the check after
    // the destructor would pass without showing anything.
    ASSERT_TRUE(contains());
    record->~ClientInternal();
    EXPECT_FALSE(contains());
}

TEST(ClientDeathTest, MissingRecordIsAFatalAssertion) {
    // Made without clientCreateInternal, so it has no record. EXPECT_DEATH runs its statement in a
    // child process, which leaves this object unchanged for the checks that follow.
    TestSupport::FakeClient bare(1);
    // The expected text is a regular expression, so the parentheses of the message are escaped.
    EXPECT_DEATH(bare.abort(0), "assertion \\(m_internal\\) failed");
    EXPECT_DEATH(clientLogin(&bare), "assertion \\(client != NULL && client->m_internal != NULL\\) failed");
    EXPECT_DEATH(clientIsIdle(nullptr), "client != NULL && client->m_internal != NULL");
    ServerInfo server{};
    // The first call succeeds and the second must stop the process, since a client may get its
    // record only once.
    EXPECT_DEATH(
        {
            clientCreateInternal(&bare, ClassID("Rtsp"), server, false);
            clientCreateInternal(&bare, ClassID("Rtsp"), server, false);
        },
        "assertion \\(client != NULL && client->m_internal == NULL\\) failed");
}

}  // namespace
