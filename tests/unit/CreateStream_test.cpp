// Stream descriptions through createRealStream and createFileStream: the class asked, the
// factory operation and its arguments, the server record, the option document and the
// log lines; no secret in any line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CreateStream.h"
#include "support/FakeStreamSource.h"
#include "support/LogCapture.h"

using namespace General::Stream;
using General::Component::TComPtr;
using TestSupport::fakeSources;
using TestSupport::FakeStreamSourceFactory;

namespace {

const char* const kClasses[] = {
    "Local.MediaRealStream",   "Rtsp.MediaRealStream",   "Rtp.MediaRealStream",
    "General.MediaRealStream", "Varno3.MediaRealStream", "Custom.MediaRealStream",
    "Rtsp.MediaFileStream",    "Varno2.MediaFileStream", "Varno3.MediaFileStream"};

const char* const kSecrets[] = {"secret-pw", "psk-secret", "cam.example"};

Json::Value device(const char* protocol, const char* address = "10.0.0.2") {
    Json::Value info;
    info["Address"] = address;
    info["Port"] = Json::Value::UInt(8000);
    info["UserName"] = "admin";
    info["Password"] = "secret-pw";
    if (protocol) info["ProtocolType"] = protocol;
    return info;
}

Json::Value live(const Json::Value& channel, const char* stream, const Json::Value& info = Json::Value()) {
    Json::Value d;
    d["VideoChannel"] = channel;
    d["VideoStream"] = stream;
    if (!info.isNull()) d["DeviceInfo"] = info;
    return d;
}

// A "General" device with one video input of the given service type.
Json::Value general(const char* serviceType, const char* stream) {
    Json::Value info = device("General", "10.0.0.9");
    Json::Value input;
    input["ServiceType"] = serviceType;
    input["MainStreamUrl"] = "rtsp://admin:secret-pw@cam.example/main";
    input["ExtraStreamUrl"] = "rtsp://admin:secret-pw@cam.example/extra";
    info["VideoInputs"].append(Json::Value("unused"));
    info["VideoInputs"].append(input);
    Json::Value d = live(Json::Value(Json::Value::Int(4)), stream, info);
    d["Channel"] = 1;
    return d;
}

Json::Value withEncrypt(Json::Value d, const Json::Value& encrypt) {
    d["Encrypt"] = encrypt;
    return d;
}

Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& m : members) v[m.first] = m.second;
    return v;
}

Json::Value integer(int v) {
    return Json::Value(Json::Value::Int(v));
}

const char* const kMainUrl = "rtsp://admin:secret-pw@cam.example/main";
const char* const kExtraUrl = "rtsp://admin:secret-pw@cam.example/extra";

struct Record {
    bool local;
    std::string address, protocol, url;
    uint32_t port;
};
const Record kLocal{true, "", "", "", 0};

struct Case {
    const char* name;
    std::function<TComPtr<IStreamSource>()> create;
    const char* classId;  // null: no factory is asked
    const char* call;
    Record record;
    int optionCalls;
    Json::Value options;
    std::vector<std::string> logs;  // whole messages expected
};

TComPtr<IStreamSource> real(const Json::Value& d) {
    return Detail::createRealStream(d);
}
TComPtr<IStreamSource> file(const Json::Value& d) {
    return Detail::createFileStream("rec-001.dav", d);
}

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"local",
                 [] { return real(live(integer(1), "Main")); },
                 "Local.MediaRealStream",
                 "instance(1,0,Varno3)",
                 kLocal,
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"local with an empty device",
                 [] { return real(live(integer(2), "Extra3", Json::Value(Json::objectValue))); },
                 "Local.MediaRealStream",
                 "instance(2,3,Varno3)",
                 kLocal,
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"lower-case stream type",
                 [] { return real(live(integer(1), "main")); },
                 "Local.MediaRealStream",
                 "instance(1,0,Varno3)",
                 kLocal,
                 0,
                 Json::Value(),
                 {"unknown stream type!\n"}});
    c.push_back(
        {"channel as text",
         [] { return real(live(Json::Value("1"), "Main")); },
         nullptr,
         "",
         kLocal,
         0,
         Json::Value(),
         {"live stream description refused, no source: \"VideoChannel\" is not a signed 32-bit integer\n"}});
    c.push_back(
        {"unsigned channel",
         [] { return real(live(Json::Value(Json::Value::UInt(1)), "Main")); },
         nullptr,
         "",
         kLocal,
         0,
         Json::Value(),
         {"live stream description refused, no source: \"VideoChannel\" is not a signed 32-bit integer\n"}});
    c.push_back(
        {"channel beyond 32 bits",
         [] { return real(live(Json::Value(Json::Value::Int64(1) << 33), "Main")); },
         nullptr,
         "",
         kLocal,
         0,
         Json::Value(),
         {"live stream description refused, no source: \"VideoChannel\" is not a signed 32-bit integer\n"}});
    c.push_back({"stream type not a string",
                 [] {
                     Json::Value d = live(integer(1), "Main");
                     d["VideoStream"] = 0;
                     return real(d);
                 },
                 nullptr,
                 "",
                 kLocal,
                 0,
                 Json::Value(),
                 {"live stream description refused, no source: \"VideoStream\" is not a string\n"}});
    c.push_back({"Varno2 device",
                 [] { return real(live(integer(3), "Extra1", device("Varno2"))); },
                 "Rtsp.MediaRealStream",
                 "instance(3,1,Varno)",
                 {false, "10.0.0.2", "Varno2.0-TORVA", "", 8000},
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"Varno3 never uses its own class",
                 [] { return real(live(integer(3), "Main", device("Varno3"))); },
                 "Rtsp.MediaRealStream",
                 "instance(3,0,Varno)",
                 {false, "10.0.0.2", "Varno3.0-RPC", "", 8000},
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"Onvif takes the HTTP port",
                 [] {
                     Json::Value info = device("Onvif", "10.0.0.3");
                     info["HttpPort"] = Json::Value::UInt(8080);
                     return real(live(integer(1), "Main", info));
                 },
                 "Rtsp.MediaRealStream",
                 "instance(1,0,Onvif)",
                 {false, "10.0.0.3", "", "", 8080},
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"talkback ignores the device and the encryption",
                 [] {
                     return real(withEncrypt(live(integer(1), "Talkback", device("Varno2")),
                                             object({{"Type", "TLS"}})));
                 },
                 "Rtp.MediaRealStream",
                 "instance(1,5,Varno)",
                 kLocal,
                 0,
                 Json::Value(),
                 {}});
    c.push_back(
        {"Rtsp with TLS",
         [] {
             return real(withEncrypt(live(integer(1), "Main", device("Varno2")), object({{"Type", "TLS"}})));
         },
         "Rtsp.MediaRealStream",
         "instance(1,0,Varno)",
         {false, "10.0.0.2", "Varno2.0-TORVA", "", 8000},
         1,
         object({{"SetSocketType", "SSLSocket"}}),
         {}});
    c.push_back(
        {"Rtsp with encryption but no TLS",
         [] {
             return real(withEncrypt(live(integer(1), "Main", device("Varno2")), object({{"Type", "SRTP"}})));
         },
         "Rtsp.MediaRealStream",
         "instance(1,0,Varno)",
         {false, "10.0.0.2", "Varno2.0-TORVA", "", 8000},
         1,
         Json::Value(),
         {}});
    c.push_back({"General over TCP",
                 [] { return real(general("TCP", "Main")); },
                 "General.MediaRealStream",
                 "instance(rtsp://admin:secret-pw@cam.example/main,0)",
                 {false, "10.0.0.9", "", kMainUrl, 8000},
                 1,
                 Json::Value(),
                 {}});
    c.push_back({"General extra stream over UDP",
                 [] { return real(general("UDP", "Extra2")); },
                 "General.MediaRealStream",
                 "instance(rtsp://admin:secret-pw@cam.example/extra,1)",
                 {false, "10.0.0.9", "", kExtraUrl, 8000},
                 1,
                 Json::Value(),
                 {}});
    c.push_back({"General with an unknown service type",
                 [] { return real(general("RTSP", "Main")); },
                 "General.MediaRealStream",
                 "instance(rtsp://admin:secret-pw@cam.example/main,-1)",
                 {false, "10.0.0.9", "", kMainUrl, 8000},
                 1,
                 object({{"MainUrl", kMainUrl}, {"protocol", integer(-1)}}),
                 {"unknown connect  mode \n"}});
    c.push_back({"General snapshot has no address",
                 [] { return real(general("TCP", "Snapshot")); },
                 nullptr,
                 "",
                 kLocal,
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"General without the input",
                 [] {
                     Json::Value d = general("TCP", "Main");
                     d["Channel"] = 7;
                     return real(d);
                 },
                 nullptr,
                 "",
                 kLocal,
                 0,
                 Json::Value(),
                 {"unknown connect  mode \n"}});
    c.push_back({"General with an empty encryption",
                 [] { return real(withEncrypt(general("MCAST", "Main"), Json::Value(Json::objectValue))); },
                 "General.MediaRealStream",
                 "instance(rtsp://admin:secret-pw@cam.example/main,2)",
                 {false, "10.0.0.9", "", kMainUrl, 8000},
                 1,
                 object({{"EncryptParameters", object({{"Level", integer(0)}, {"Algorithm", integer(0)}})}}),
                 {}});
    c.push_back({"General with every encryption key",
                 [] {
                     return real(withEncrypt(general("TCP", "Main"), object({{"Level", "IFrameWhole"},
                                                                             {"Algorithm", "3DES"},
                                                                             {"PSK", "psk-secret"},
                                                                             {"Exchange", "DH"},
                                                                             {"Unvarnished", "yes"}})));
                 },
                 "General.MediaRealStream",
                 "instance(rtsp://admin:secret-pw@cam.example/main,0)",
                 {false, "10.0.0.9", "", kMainUrl, 8000},
                 1,
                 object({{"EncryptParameters", object({{"Level", integer(2)},
                                                       {"Algorithm", integer(2)},
                                                       {"KeyPsk", "psk-secret"},
                                                       {"KeyPskLen", integer(10)},
                                                       {"KeyExchangeType", integer(2)},
                                                       {"Unvarnished", integer(1)}})}}),
                 {}});
    c.push_back({"General with unsupported encryption values",
                 [] {
                     return real(withEncrypt(general("TCP", "Main"), object({{"Level", "Bogus"},
                                                                             {"Algorithm", "RC4"},
                                                                             {"PSK", true},
                                                                             {"Exchange", "none"},
                                                                             {"Unvarnished", false}})));
                 },
                 "General.MediaRealStream",
                 "instance(rtsp://admin:secret-pw@cam.example/main,0)",
                 {false, "10.0.0.9", "", kMainUrl, 8000},
                 1,
                 object({{"EncryptParameters", object({{"Level", integer(0)},
                                                       {"Algorithm", integer(0)},
                                                       {"KeyPsk", true},
                                                       {"KeyPskLen", integer(4)},
                                                       {"KeyExchangeType", integer(0)},
                                                       {"Unvarnished", integer(0)}})}}),
                 {"unsupport Encryptlevel: Bogus \n"}});
    c.push_back({"registered live class of another protocol",
                 [] { return real(live(integer(6), "Main", device("Custom"))); },
                 nullptr,
                 "",
                 kLocal,
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"non-string device texts",
                 [] {
                     Json::Value info = device("Varno2", "10.0.0.4");
                     info["UserName"] = 17;
                     info["Password"] = true;
                     return real(live(integer(1), "Main", info));
                 },
                 "Rtsp.MediaRealStream",
                 "instance(1,0,Varno)",
                 {false, "10.0.0.4", "Varno2.0-TORVA", "", 8000},
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"file without a protocol",
                 [] {
                     Json::Value d(Json::objectValue);
                     return file(d);
                 },
                 "Rtsp.MediaFileStream",
                 "create(rec-001.dav,)",
                 {false, "", "", "", 0},
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"file of a registered protocol",
                 [] { return file(device("Varno2", "10.0.0.5")); },
                 "Varno2.MediaFileStream",
                 "create(rec-001.dav,)",
                 {false, "10.0.0.5", "Varno2.0-TORVA", "", 8000},
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"Varno3 file never uses its own class",
                 [] { return file(device("Varno3", "10.0.0.6")); },
                 "Rtsp.MediaFileStream",
                 "create(rec-001.dav,Varno)",
                 {false, "10.0.0.6", "Varno3.0-RPC", "", 8000},
                 0,
                 Json::Value(),
                 {}});
    c.push_back({"Onvif file",
                 [] {
                     Json::Value d = device("Onvif", "10.0.0.7");
                     d["HttpPort"] = Json::Value::UInt(81);
                     return file(d);
                 },
                 "Rtsp.MediaFileStream",
                 "create(rec-001.dav,Onvif)",
                 {false, "10.0.0.7", "", "", 81},
                 0,
                 Json::Value(),
                 {}});
    return c;
}

class CreateStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : kClasses) fakeSources(id).reset();
        for (const char* prefix : {"Rtsp", "General", "Varno2"}) {
            TestSupport::streamClients(prefix).reset();
            TestSupport::streamClients(prefix).registerAgain();
        }
    }
};

TEST_F(CreateStreamTest, DescriptionsGiveTheirClassOperationRecordAndOptions) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (const char* id : kClasses) fakeSources(id).reset();
        TestSupport::LogCapture capture(5);
        TComPtr<IStreamSource> source = c.create();

        for (const char* id : kClasses) {
            const TestSupport::CallLog calls = fakeSources(id).calls();
            if (c.classId && std::string(id) == c.classId)
                EXPECT_EQ(calls, TestSupport::CallLog{c.call}) << id;
            else
                EXPECT_TRUE(calls.empty()) << id << " was asked";
        }
        ASSERT_EQ(static_cast<bool>(source), c.classId != nullptr);
        if (source) {
            auto* fake = static_cast<TestSupport::FakeStreamSource*>(source.get());
            EXPECT_EQ(fake->optionCalls(), c.optionCalls);
            if (c.optionCalls) {
                EXPECT_EQ(fake->lastOptions(), c.options);
            }
            const TestSupport::ServerSnapshot record = TestSupport::serverOf(source);
            EXPECT_EQ(record.local, c.record.local);
            if (!c.record.local) {
                EXPECT_EQ(record.address, c.record.address);
                EXPECT_EQ(record.port, c.record.port);
                EXPECT_EQ(record.protocol, c.record.protocol);
                EXPECT_EQ(record.url, c.record.url);
                EXPECT_EQ(record.extraFlag1, 0);
                EXPECT_EQ(record.extraFlag2, 1);
            }
        }
        for (const std::string& line : c.logs) EXPECT_TRUE(capture.hasMessage(line)) << line;
        for (const std::string& line : capture.lines())
            for (const char* secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// The header of the line about an unsupported level names the function that builds the
// encryption options, where a host reading the log looks for it.
TEST_F(CreateStreamTest, TheUnsupportedLevelLineNamesTheEncryptionOptionBuilder) {
    TestSupport::LogCapture capture;
    General::Infra::PrintOptions withFunction{};
    withFunction.showFunction = 1;
    General::Infra::setPrintOptions(&withFunction);
    Json::Value options;
    Detail::encrypt_json_to_opts(withEncrypt(live(integer(1), "Main"), object({{"Level", "Bogus"}})),
                                 options);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("unsupport Encryptlevel: Bogus \n"), std::string::npos) << lines[0];
    const std::string header = lines[0].substr(0, lines[0].find("unsupport"));
    EXPECT_NE(header.find("encrypt_json_to_opts"), std::string::npos) << header;
    EXPECT_EQ(options["Level"], integer(0));
}

TEST_F(CreateStreamTest, DeviceRecordsOwnTheirTexts) {
    Detail::ServerRecord record;
    {
        Json::Value info = device("Varno2", "10.0.0.8");
        info["UserName"] = 5;  // not a string: ""
        Detail::deviceInfoToServerInfo(info, record);
    }  // the description is gone; the record's texts are not
    EXPECT_STREQ(record.info.address, "10.0.0.8");
    EXPECT_STREQ(record.info.userName, "");
    EXPECT_STREQ(record.info.password, "secret-pw");
    EXPECT_STREQ(record.info.protocol, "Varno2.0-TORVA");
    EXPECT_EQ(record.info.url, nullptr);
    EXPECT_EQ(record.info.port, 8000u);
}

TEST_F(CreateStreamTest, RegisteredLiveClassOfAnotherProtocolIsLogged) {
    TestSupport::LogCapture capture(3);
    EXPECT_FALSE(Detail::createRealStream(live(integer(6), "Main", device("Custom"))));
    EXPECT_EQ(capture.count("Custom.MediaRealStream"), 1);
    EXPECT_TRUE(capture.contains("chan(6)"));
}

TEST_F(CreateStreamTest, TextsAndRegistration) {
    EXPECT_EQ(Detail::vendorName(), "Varno");
    EXPECT_EQ(Detail::vendorName2(), "Varno2");
    EXPECT_EQ(Detail::vendorName3(), "Varno3");
    EXPECT_EQ(Detail::textOf(Json::Value(true)), "");
    EXPECT_EQ(Detail::textOf(Json::Value(3)), "");
    EXPECT_EQ(Detail::textOf(Json::Value("abc")), "abc");
    const char* names[] = {"Main", "Extra1", "Extra2", "Extra3", "Snapshot", "Talkback"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Detail::to_stream(names[i]), i);
    EXPECT_EQ(Detail::to_connectMode("TCP"), 0);
    EXPECT_EQ(Detail::to_connectMode("UDP"), 1);
    EXPECT_EQ(Detail::to_connectMode("MCAST"), 2);
    EXPECT_EQ(Detail::to_connectMode("tcp"), -1);
    EXPECT_TRUE(Detail::isStreamSourceRegistered("Local.MediaRealStream"));
    EXPECT_FALSE(Detail::isStreamSourceRegistered("Varno2.MediaRealStream"));
}

}  // namespace
