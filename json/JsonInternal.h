// What the value code asks of the allocator file beyond the public interface.
#pragma once

namespace Json {
inline namespace StreamComponent {
namespace Detail {

// True while the installed allocator is the library's default one, whose blocks are
// its own business: short member names may then live inside their keys.
bool usesDefaultAllocator();

}  // namespace Detail
}  // namespace StreamComponent
}  // namespace Json
