// The library entry and the helper factories it registers.
#include "stream/StreamLibrary.h"

#include "FileStreamHelper.h"
#include "RealStreamHelper.h"
#include "component/ObjectTable.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {

namespace {

// Registers itself under its interface id for the factory's lifetime.
template <class Interface>
class RegisteredFactory : public Interface::IFactory {
public:
    RegisteredFactory() { Component::Detail::CComponentHelper::registerFactory(this, Interface::iid()); }
    ~RegisteredFactory() override { Component::Detail::CComponentHelper::unregisterFactory(this, Interface::iid()); }
    RegisteredFactory(const RegisteredFactory&) = delete;
    RegisteredFactory& operator=(const RegisteredFactory&) = delete;
    const char* getClassID() override { return Component::s_localClassID.name; }
};

class CFileStreamHelperFactory : public RegisteredFactory<IFileStreamHelper> {
public:
    IFileStreamHelper* create(const std::string& name, const Json::Value& description) override {
        return new CFileStreamHelper(name, description);
    }
};

class CRealStreamHelperFactory : public RegisteredFactory<IRealStreamHelper> {
public:
    IRealStreamHelper* instance(const Json::Value& description) override {
        INFRA_DEBUG("tracepoint:\n");
        return Component::Detail::findOrCreateSingleton<CRealStreamHelper, Json::Value>(description);
    }
};

}  // namespace

}  // namespace Stream
}  // namespace General

extern "C" void initStreamComponentLibrary() {
    // Built once each, also by threads calling at the same moment; destroyed at unload in
    // the reverse order, which unregisters them.
    static General::Stream::CFileStreamHelperFactory fileFactory;
    static General::Stream::CRealStreamHelperFactory realFactory;
    (void)fileFactory;
    (void)realFactory;
}
