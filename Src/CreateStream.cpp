// Stream descriptions to stream sources.
#include "CreateStream.h"

#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {
namespace Detail {

using Component::ClassID;
using Component::s_localServerInfo;
using Component::TComPtr;

namespace {

// The vendor texts and the two protocol texts, built at load in this order and never
// destroyed: a timer worker may still reconnect while the process exits.
struct VendorTexts {
    // Members are initialised in the order declared here, so name must stay first: name2 and name3
    // are built from it. The protocol texts come out as "Varno2.0-TORVA" and "Varno3.0-RPC".
    std::string name, name2, name3, protocol2, protocol3;
    VendorTexts() : name("Varno"), name2(name + "2"), name3(name + "3") {
        protocol2 = name + "2.0-TORVA";
        protocol3 = name + "3.0-RPC";
    }
};

// The function-local static is built once even when threads race to it, and a call from another
// file's static initialiser works before buildAtLoad has run.
const VendorTexts& vendorTexts() {
    static const VendorTexts* texts = new VendorTexts;
    return *texts;
}

const struct BuildAtLoad {
    BuildAtLoad() { vendorTexts(); }
} buildAtLoad;

// compare clamps the length to what text holds, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "Varno" for the vendor's protocol types, else the type itself.
std::string classPrefix(const std::string& type) {
    // "Varno", "Varno2" and "Varno3" all give "Varno"; "Onvif" stays "Onvif".
    return startsWith(type, vendorName()) ? vendorName() : type;
}

// A signed integer member within 32 bits: the only channel a description may give.
bool isSignedChannel(const Json::Value& value) {
    // The type test also turns away an unsigned value and a real such as 2.0.
    return value.type() == Json::intValue && value.isInt();
}

// The element of the device's "VideoInputs" named by the description's "Channel", or null.
Json::Value videoInput(const Json::Value& description, const Json::Value& info) {
    // Indexing a const object gives null for an absent member and inserts nothing, so a missing
    // "Channel" fails the integral test below.
    const Json::Value& index = description["Channel"];
    const Json::Value& inputs = info["VideoInputs"];
    // The tests run in this order because the conversions throw on a value that is not a number,
    // and a negative index must be gone before asUInt64. With two inputs, "Channel" 1 gives the
    // second and 2 gives null.
    if (!index.isIntegral() || !inputs.isArray() || index.asInt64() < 0 || index.asUInt64() >= inputs.size())
        return Json::Value();
    return inputs[static_cast<Json::Value::UInt>(index.asUInt64())];
}

// The result is the position in names, so the order of each caller's table is part of its meaning:
// reordering entries changes the numbers handed to the sources. count must match the table.
int32_t lookUp(const std::string& text, const char* const* names, int32_t count, int32_t otherwise) {
    for (int32_t i = 0; i < count; ++i)
        if (text == names[i]) return i;
    return otherwise;
}

}  // namespace

const std::string& vendorName() {
    return vendorTexts().name;
}
const std::string& vendorName2() {
    return vendorTexts().name2;
}
const std::string& vendorName3() {
    return vendorTexts().name3;
}

void ServerRecord::setUrl(const std::string& text) {
    url = text;
    // Taken after the assignment, which may move the text to a new buffer.
    info.url = url.c_str();
}

std::string textOf(const Json::Value& value) {
    if (!value.isString()) return std::string();
    const char* text = value.asCString();
    // Building a std::string from a null pointer is undefined, hence the test.
    return text ? std::string(text) : std::string();
}

int32_t to_stream(const std::string& text) {
    static const char* const names[] = {"Main", "Extra1", "Extra2", "Extra3", "Snapshot", "Talkback"};
    const int32_t type = lookUp(text, names, 6, -1);
    if (type >= 0) return type;
    INFRA_ERROR("unknown stream type!\n");
    return 0;
}

// The -1 is not a refusal: createGeneralStream still creates a source with it and adds options for
// that case.
int32_t to_connectMode(const std::string& text) {
    static const char* const names[] = {"TCP", "UDP", "MCAST"};
    const int32_t mode = lookUp(text, names, 3, -1);
    if (mode < 0) INFRA_ERROR("unknown connect  mode \n");
    return mode;
}

void deviceInfoToServerInfo(const Json::Value& info, ServerRecord& record) {
    Component::ServerInfo& r = record.info;
    record.address = textOf(info["Address"]);
    record.userName = textOf(info["UserName"]);
    record.password = textOf(info["Password"]);
    // These pointers lead into the record's own strings, so changing one of those strings later
    // means setting its pointer again, as setUrl does for the url.
    r.address = record.address.c_str();
    r.port = info["Port"].asUInt();
    r.userName = record.userName.c_str();
    r.password = record.password.c_str();
    r.extraFlag1 = 0;
    r.extraFlag2 = 1;
    r.url = nullptr;
    const std::string type = textOf(info["ProtocolType"]);
    // These texts live as long as the process, so the record need not own them. For other types
    // protocol is left as it was.
    if (type == vendorName2())
        r.protocol = vendorTexts().protocol2.c_str();
    else if (type == vendorName3())
        r.protocol = vendorTexts().protocol3.c_str();
    else if (type == "Onvif")
        r.port = info["HttpPort"].asUInt();
}

void encrypt_json_to_opts(const Json::Value& description, Json::Value& options) {
    static const char* const algorithms[] = {"AES", "DES", "3DES"};
    static const char* const exchanges[] = {"PSK", "PK", "DH", "Mikey"};
    const Json::Value& encrypt = description["Encrypt"];
    // The level is read here, not in a helper of its own, so that the line about an
    // unsupported level names this function in its header.
    int32_t level = 0;
    if (encrypt.isMember("Level")) {
        const std::string text = textOf(encrypt["Level"]);
        if (text == "IFrame256")
            level = 1;
        else if (text == "IFrameWhole")
            level = 2;
        else
            INFRA_ERROR("unsupport Encryptlevel: %s \n", text.c_str());
    }
    options["Level"] = Json::Value(Json::Value::Int(level));
    options["Algorithm"] =
        Json::Value(Json::Value::Int(lookUp(textOf(encrypt["Algorithm"]), algorithms, 3, 0)));
    if (encrypt.isMember("PSK")) {
        const Json::Value& psk = encrypt["PSK"];
        options["KeyPsk"] = psk;
        options["KeyPskLen"] = Json::Value(Json::Value::Int(psk.asString().size()));
    }
    if (encrypt.isMember("Exchange"))
        options["KeyExchangeType"] =
            Json::Value(Json::Value::Int(lookUp(textOf(encrypt["Exchange"]), exchanges, 4, 0)));
    if (encrypt.isMember("Unvarnished"))
        options["Unvarnished"] = Json::Value(Json::Value::Int(encrypt["Unvarnished"].asBool() ? 1 : 0));
}

void tls_json_to_opts(const Json::Value& description, Json::Value& options) {
    const Json::Value& encrypt = description["Encrypt"];
    // Without "TLS" nothing is written, so a fresh options value stays null.
    if (encrypt.isMember("Type") && textOf(encrypt["Type"]) == "TLS") options["SetSocketType"] = "SSLSocket";
}

bool isStreamSourceRegistered(const std::string& classId) {
    Component::ClassIDList list(IStreamSource::iid());
    for (size_t i = 0; i < list.size(); ++i)
        if (classId == list[static_cast<int32_t>(i)].c_str()) return true;
    return false;
}

namespace {

// The "General" path: a source reached by the stream address of one video input.
TComPtr<IStreamSource> createGeneralStream(const Json::Value& d, const Json::Value& info, int32_t streamType,
                                           const std::string& classId, ServerRecord& record) {
    const Json::Value input = videoInput(d, info);
    const int32_t mode = to_connectMode(textOf(input["ServiceType"]));
    const char* key = streamType == streamMain     ? "MainStreamUrl"
                      : streamType <= streamExtra3 ? "ExtraStreamUrl"
                                                   : "";
    if (!input.isMember(key) || input[key].empty()) return TComPtr<IStreamSource>();
    record.setUrl(textOf(input[key]));
    const std::string& url = record.url;
    TComPtr<IStreamSource> source =
        Component::getInstance<IStreamSource>(url, mode, ClassID(classId.c_str()), record.info);
    if (!source) return source;
    Json::Value options;
    if (mode == -1) {
        options["MainUrl"] = url;
        options["protocol"] = Json::Value(Json::Value::Int(-1));
    }
    if (d.isMember("Encrypt")) encrypt_json_to_opts(d, options["EncryptParameters"]);
    source->setOptions(options);
    return source;
}

}  // namespace

const char* realStreamRefusal(const Json::Value& d) {
    if (d.empty()) return "it is empty";
    if (!isSignedChannel(d["VideoChannel"])) return "\"VideoChannel\" is not a signed 32-bit integer";
    if (!d["VideoStream"].isString()) return "\"VideoStream\" is not a string";
    return nullptr;
}

TComPtr<IStreamSource> createRealStream(const Json::Value& d) {
    if (const char* why = realStreamRefusal(d)) {
        // Says why, never what: the description may hold a device's login.
        INFRA_WARN("live stream description refused, no source: %s\n", why);
        return TComPtr<IStreamSource>();
    }
    const int32_t channel = d["VideoChannel"].asInt();
    const int32_t streamType = to_stream(textOf(d["VideoStream"]));
    const Json::Value& info = d["DeviceInfo"];
    if (info.empty())
        return Component::getInstance<IStreamSource>(channel, streamType, vendorName3(),
                                                     ClassID("Local.MediaRealStream"), s_localServerInfo);

    ServerRecord record;
    deviceInfoToServerInfo(info, record);
    const std::string type = textOf(info["ProtocolType"]);
    const std::string prefix = classPrefix(type);
    const std::string classId = type + ".MediaRealStream";
    if (type != vendorName3() && isStreamSourceRegistered(classId)) {
        if (type == "General") return createGeneralStream(d, info, streamType, classId, record);
        INFRA_WARN(
            "chan(%d) live class %s is registered, but protocol type %s has no live source form; no source\n",
            channel, classId.c_str(), type.c_str());
        return TComPtr<IStreamSource>();
    }
    if (streamType == streamTalkback)
        return Component::getInstance<IStreamSource>(channel, streamType, prefix,
                                                     ClassID("Rtp.MediaRealStream"), s_localServerInfo);
    TComPtr<IStreamSource> source = Component::getInstance<IStreamSource>(
        channel, streamType, prefix, ClassID("Rtsp.MediaRealStream"), record.info);
    if (source && d.isMember("Encrypt")) {
        Json::Value options;
        tls_json_to_opts(d, options);
        source->setOptions(options);
    }
    return source;
}

TComPtr<IStreamSource> createFileStream(const std::string& name, const Json::Value& d) {
    const std::string type = textOf(d["ProtocolType"]);
    ServerRecord record;
    deviceInfoToServerInfo(d, record);
    const std::string classId = type + ".MediaFileStream";
    if (type != vendorName3() && isStreamSourceRegistered(classId))
        return Component::createObject<IStreamSource>(name, std::string(), ClassID(classId.c_str()),
                                                      record.info);
    return Component::createObject<IStreamSource>(name, classPrefix(type), ClassID("Rtsp.MediaFileStream"),
                                                  record.info);
}

}  // namespace Detail
}  // namespace Stream
}  // namespace General
