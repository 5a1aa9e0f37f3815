// Stream descriptions to stream sources: the class id, server record, factory operation
// and option document a JSON description asks for.
//
// Stateless apart from the vendor texts, which are built at load and only read: any
// thread may call these at once. The description must not change during a call. Every
// failure gives an empty pointer with the last error the registry or the creation
// helpers set. No description text, password, pre-shared key or URL is ever logged.
#pragma once

#include <cstdint>
#include <string>

#include "component/ComPtr.h"
#include "json/value.h"
#include "stream/StreamSource.h"

namespace General {
namespace Stream {
namespace Detail {

// "Varno", "Varno2" and "Varno3": the vendor's name and its two protocol types.
const std::string& vendorName();
const std::string& vendorName2();
const std::string& vendorName3();

// A server record with the texts it points to: owned here, so they outlive the creation
// call that gets the record. Not copyable: the record points into this object.
struct ServerRecord {
    Component::ServerInfo info{};
    std::string address, userName, password, url;

    ServerRecord() = default;
    ServerRecord(const ServerRecord&) = delete;
    ServerRecord& operator=(const ServerRecord&) = delete;
    // Sets url and points the record at it.
    void setUrl(const std::string& text);
};

// A description text: a string's text, "" for any other type and for a string without
// text.
std::string textOf(const Json::Value& value);

// "Main" 0, "Extra1" 1, "Extra2" 2, "Extra3" 3, "Snapshot" 4, "Talkback" 5; anything else
// 0, logged.
int32_t to_stream(const std::string& text);
// "TCP" 0, "UDP" 1, "MCAST" 2; anything else -1, logged.
int32_t to_connectMode(const std::string& text);

// Fills the record from a device object: address, port, user, password (owned copies),
// extraFlag1 0, extraFlag2 1, no url; the protocol text for "Varno2" and "Varno3"; for
// "Onvif" the port from "HttpPort".
void deviceInfoToServerInfo(const Json::Value& info, ServerRecord& record);
// The "EncryptParameters" members from the description's "Encrypt" object.
void encrypt_json_to_opts(const Json::Value& description, Json::Value& options);
// "SetSocketType": "SSLSocket" when the "Encrypt" object's "Type" is "TLS".
void tls_json_to_opts(const Json::Value& description, Json::Value& options);
// true when classId is listed under "StreamSource" (an unregistered class stays listed).
bool isStreamSourceRegistered(const std::string& classId);

// Why a live description can never give a source (empty; "VideoChannel" not of the
// signed integer type within 32 bits; "VideoStream" not a string), or null when it may.
// Such a description is refused by createRealStream, with a warning, on every call.
const char* realStreamRefusal(const Json::Value& description);
// The live source of a description, or empty.
Component::TComPtr<IStreamSource> createRealStream(const Json::Value& description);
// The source of a described recorded file, or empty.
Component::TComPtr<IStreamSource> createFileStream(const std::string& name, const Json::Value& description);

}  // namespace Detail
}  // namespace Stream
}  // namespace General
