// A component library whose creator throws: the component map must stop the exception
// at its boundary, however it crosses from this library into the host's.
#include <stdexcept>

#include "component/ComponentMap.h"

SC_COMPONENT_CREATOR createThrowingCompObject(General::Component::ServerInfo*) {
    throw std::runtime_error("ThrowingComp refuses");
}
