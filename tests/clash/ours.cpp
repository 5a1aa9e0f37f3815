// The host's use of the library's JSON value.
#include <string>

#include "json/value.h"

std::string oursResult() {
    Json::Value v;
    v["name"] = "camera";
    v["count"] = 3;
    v["list"].append(1);
    v["list"].append(Json::Value("two"));
    Json::Value copy(v);
    return copy.toStyledString() + "|" + std::to_string(copy["count"].asInt()) + "|" +
           std::to_string(copy.size()) + "|" + (copy.isMember("name") ? "yes " : "no ") +
           copy["name"].asString();
}
