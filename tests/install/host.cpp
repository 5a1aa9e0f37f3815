// A host outside the library's tree, built against the installed headers and library.
// Each check crosses the library boundary: the string type through the installed Loki
// headers, JSON values, media frames, the exported registry and its error texts, and the
// functions with C linkage. Prints one line per failed check and exits non-zero then.
#include <cstdio>
#include <cstring>

#include "component/ComponentFactory.h"
#include "infra/infra3/Calendar.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/String.h"
#include "json/value.h"
#include "stream/MediaFrame.h"

using namespace General;

namespace {

class HostFactory : public Component::IFactoryUnknown {
public:
    const char* getClassID() override { return "Host.Thing"; }
};

int g_failed = 0;
int g_passed = 0;

void check(bool ok, const char* what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED: %s\n", what);
    }
}

}  // namespace

int main() {
    // The string type: short text kept in place, long text on the heap.
    Infra::flex_string text("camera");
    text += " 192.168.1.64, channel 1, main stream";
    check(text.size() == 43 && std::strcmp(text.c_str(), "camera 192.168.1.64, channel 1, main stream") == 0,
          "flex_string grows past its in-place room");

    // JSON values built on this side and compared in the library.
    Json::Value description;
    description["address"] = "192.168.1.64";
    description["port"] = 554;
    Json::Value other;
    other["port"] = 554;
    other["address"] = "192.168.1.64";
    check(description == other && description["port"].asInt() == 554, "JSON values compare by content");
    const Json::Value& view = description;
    check(&view["missing"] == &Json::Value::null, "a read-only lookup that finds nothing gives the one null value");

    // A media frame: its header lives in the packet's extra area, copies share a body.
    Stream::CMediaFrame frame(1024);
    frame.setType('I');
    frame.setChannel(3);
    Stream::CMediaFrame copy = frame;
    check(frame.valid() && copy.getSize() == 1024 && copy.getChannel() == 3 && copy.getType() == 'I',
          "media frame copies share header and body");

    // The registry lives in the library: a factory of the host is found there, and a
    // failed lookup sets the library's code and text.
    HostFactory hostFactory;
    Component::IClient* client = nullptr;
    check(Component::Detail::CComponentHelper::registerFactory(&hostFactory, "HostThing") &&
              Component::Detail::CComponentHelper::getComponentFactory(
                  "HostThing", Component::ClassID("Host.Thing"), Component::s_localServerInfo, client) ==
                  &hostFactory,
          "registry finds a factory the host registered");
    Infra::setLastError(0);
    check(Component::Detail::CComponentHelper::getComponentFactory(
              "HostThing", Component::ClassID("Nobody.Thing"), Component::s_localServerInfo, client) == nullptr &&
              Infra::getLastError() == 0x10030001 &&
              std::strcmp(Infra::getErrorMessage(0x10030001), "Component error: class not found!") == 0,
          "failed registry lookup reports the component error text");
    Component::Detail::CComponentHelper::unregisterFactory(&hostFactory, "HostThing");

    // Functions with C linkage.
    check(Infra_daysSince1970(1970, 1, 2) == 1 && Infra_isLeapYear(2000) && !Infra_isLeapYear(2100),
          "calendar functions with C linkage");

    std::printf("outside host: %d checks passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
