// The library entry and the helper factories it registers.
#include "stream/StreamLibrary.h"

#include "FileListStreamHelper.h"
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

class CFileListStreamHelperFactory : public RegisteredFactory<IFileListStreamHelper> {
public:
    IFileListStreamHelper* create(const FileRecord* files, uint32_t count, const Json::Value& description) override {
        CFileListStreamHelper* helper = new CFileListStreamHelper(files, count, description);
        if (!helper->isTicked()) {
            // The refresh thread drives 16 groups: a 17th would never carry out a call.
            INFRA_ERROR("refresh thread drives 16 sync groups already, file-list helper refused\n");
            helper->destroy();
            Infra::setLastError(Component::kErrorCreateObjectFailed);
            return nullptr;
        }
        return helper;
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
    static General::Stream::CFileListStreamHelperFactory fileListFactory;
    (void)fileFactory;
    (void)realFactory;
    (void)fileListFactory;
}
