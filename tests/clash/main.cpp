// A host linked with the library and with another library that has its own Json::Value
// of the same member signatures: each of its two files must get its own library's
// results, whichever library comes first on the link line.
#include <cstdio>
#include <string>

std::string oursResult();
std::string otherResult();

namespace {

int check(const char* which, const std::string& got, const std::string& expected) {
    if (got == expected) return 0;
    std::printf("%s: expected\n%s\ngot\n%s\n", which, expected.c_str(), got.c_str());
    return 1;
}

}  // namespace

int main() {
    int failures = check("the library's Json::Value", oursResult(),
                         "{\n   \"count\" : 3,\n   \"list\" : [ 1, \"two\" ],\n   \"name\" : \"camera\"\n}\n"
                         "|3|3|yes camera");
    failures += check("the other library's Json::Value", otherResult(),
                      "other(root; count=other(7;), other(x;))|7|2|yes root");
    if (failures == 0) std::printf("both libraries' Json::Value give their own results\n");
    return failures == 0 ? 0 : 1;
}
