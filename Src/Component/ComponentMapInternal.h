// What the component map holds for one class id, for the framework's own tests.
#pragma once

#include <cstddef>

namespace General {
namespace Component {
namespace Detail {

struct ComponentEntryView {
    bool exists = false;      // the map has an entry for the class id
    bool hasCreator = false;  // a creator is registered
    bool hasModule = false;   // a component library is loaded for it
    size_t instances = 0;     // shared instances listed
};

// A snapshot of the entry for cid, taken under the map's lock; makes no entry.
ComponentEntryView inspectComponentEntry(const char* cid);

}  // namespace Detail
}  // namespace Component
}  // namespace General
