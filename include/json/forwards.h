// Declarations of the JSON classes, for headers that name them without needing them whole.
//
// The classes live in an inline namespace of the library's own inside Json: hosts write
// Json::Value as ever, but the linker sees names that no other library's Json::Value
// shares, so a host may also link another library with classes of the same names and
// members. Declare the classes by including this header: a declaration written as
// `namespace Json { class Value; }` names another class, and makes Json::Value ambiguous.
#pragma once

namespace Json {
inline namespace StreamComponent {

class FastWriter;
class Path;
class PathArgument;
class StaticString;
class StyledWriter;
class Value;
class ValueAllocator;
class ValueConstIterator;
class ValueIterator;
class ValueIteratorBase;

}  // namespace StreamComponent
}  // namespace Json
