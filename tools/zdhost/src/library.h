#pragma once
// The component library, loaded with dlopen and reached only through its three exports, as the
// host framework reaches it.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/services.h>

#include <cstdint>
#include <string>

namespace zdhost {

class Library {
public:
    using GetObjectFactoryFn = oxq::result_t (*)(oxq::IServiceLocator*, std::uint32_t, oxq::IObjectFactory**);
    using CanUnloadModuleFn = oxq::result_t (*)();
    using GetTracerFn = oxq::ITracer* (*)();

    // The library next to this program when there is one, else the one the build made.
    static std::string DefaultPath();

    // Loads `path`; Loaded() tells whether it and all three exports were found, Error() why not.
    explicit Library(const std::string& path);
    // Unloads it; the caller has released every object of it before.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return m_getObjectFactory && m_canUnloadModule && m_getTracer; }
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

    oxq::result_t GetObjectFactory(oxq::IServiceLocator* locator, std::uint32_t classId,
                                   oxq::IObjectFactory** factory) const {
        return m_getObjectFactory(locator, classId, factory);
    }
    oxq::result_t CanUnloadModule() const { return m_canUnloadModule(); }

private:
    std::string m_path;
    std::string m_error;
    void* m_handle = nullptr;
    GetObjectFactoryFn m_getObjectFactory = nullptr;
    CanUnloadModuleFn m_canUnloadModule = nullptr;
    GetTracerFn m_getTracer = nullptr;
};

}  // namespace zdhost
