// The interface a test component library implements: a stream-source-like component
// whose factory the library registers with the host's registry when it is loaded.
#pragma once

#include <string>

#include "component/ComPtr.h"

#if defined(_WIN32)
#if defined(PLUGIN_BUILDING)
#define PLUGIN_API __declspec(dllexport)
#else
#define PLUGIN_API __declspec(dllimport)
#endif
#else
#define PLUGIN_API __attribute__((visibility("default")))
#endif

class IPluginSource : public General::Component::IUnknown {
public:
    static const char* iid() { return "StreamSource"; }
    virtual std::string describe() = 0;

    class IFactory : public General::Component::IFactoryUnknown {
    public:
        virtual General::Component::IUnknown* create(const std::string& name, const std::string& option) = 0;
    };
};

// The factory the library registered under "StreamSource" and "Plugin.MediaRealStream".
PLUGIN_API IPluginSource::IFactory* pluginSourceFactory();
