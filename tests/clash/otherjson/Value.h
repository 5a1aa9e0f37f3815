// Another library's JSON value, as a host may link beside ours: a class of its own,
// named Json::Value like ours, with members of the same names and signatures but other
// data and other results. Built as the shared library OtherJson for the clash test.
#pragma once

#include <string>

#if defined(_WIN32)
#if defined(OTHERJSON_BUILDING)
#define OTHERJSON_API __declspec(dllexport)
#else
#define OTHERJSON_API __declspec(dllimport)
#endif
#else
#define OTHERJSON_API __attribute__((visibility("default")))
#endif

namespace Json {

class OTHERJSON_API Value {
public:
    typedef int Int;
    typedef unsigned int UInt;

    Value(Int number);
    Value(const char* text);
    Value(const Value& other);
    ~Value();
    Value& operator=(const Value& other);

    // The entry named key, made as the number 0 when missing.
    Value& resolveReference(const char* key, bool isStatic);
    // Adds an entry without a name.
    Value& append(const Value& value);
    Int asInt() const;
    std::string asString() const;
    UInt size() const;
    bool isMember(const char* key) const;
    // "other(text; name=entry, entry)", numbers as digits.
    std::string toStyledString() const;

private:
    struct Data;
    Data* m_data;
};

}  // namespace Json
