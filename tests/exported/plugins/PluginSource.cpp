// A component library: registers its stream-source factory with the host's registry at
// load and takes it out again at unload.
#define PLUGIN_BUILDING
#include "PluginSource.h"

namespace {

// Loading the library constructs the static factory, which registers itself under the interface's
// id; unloading destroys it and takes it out. In between, create hands out heap objects that
// delete themselves in destroy.
class PluginSource : public IPluginSource {
public:
    explicit PluginSource(std::string name) : m_name(std::move(name)) {}
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion("Plugin", 1, 0, 0, "1", "");
    }
    std::string describe() override { return "plugin:" + m_name; }

private:
    std::string m_name;
};

class Factory : public IPluginSource::IFactory {
public:
    Factory() { General::Component::Detail::CComponentHelper::registerFactory(this, IPluginSource::iid()); }
    ~Factory() override {
        // Needs the same pointer and id as the registration; otherwise the registry would keep a
        // pointer to a destroyed factory.
        General::Component::Detail::CComponentHelper::unregisterFactory(this, IPluginSource::iid());
    }
    const char* getClassID() override { return "Plugin.MediaRealStream"; }
    General::Component::IUnknown* create(const std::string& name, const std::string&) override {
        // The second argument is ignored; only the name reaches the object.
        return new PluginSource(name);
    }
} s_factory;

}  // namespace

IPluginSource::IFactory* pluginSourceFactory() {
    return &s_factory;
}
