// The host's use of the other library's JSON value.
#include <string>

#include "otherjson/Value.h"

std::string otherResult() {
    Json::Value v("root");
    v.resolveReference("count", false) = Json::Value(7);
    v.append(Json::Value("x"));
    Json::Value copy(v);
    return copy.toStyledString() + "|" + std::to_string(copy.resolveReference("count", false).asInt()) + "|" +
           std::to_string(copy.size()) + "|" + (copy.isMember("count") ? "yes " : "no ") + copy.asString();
}
