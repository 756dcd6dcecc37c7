#pragma once
// The built library, loaded for one test and unloaded after it, reached only through its exports.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/services.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace zdabi {

class Library {
public:
    using GetObjectFactoryFn = oxq::result_t (*)(oxq::IServiceLocator*, std::uint32_t, oxq::IObjectFactory**);
    using CanUnloadModuleFn = oxq::result_t (*)();
    using GetTracerFn = oxq::ITracer* (*)();

    Library() : m_handle(dlopen(ZD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle == nullptr) {
            ADD_FAILURE() << "dlopen: " << dlerror();
            return;
        }
        GetObjectFactory = reinterpret_cast<GetObjectFactoryFn>(dlsym(m_handle, "oxqGetObjectFactory"));
        CanUnloadModule = reinterpret_cast<CanUnloadModuleFn>(dlsym(m_handle, "oxqCanUnloadModule"));
        GetTracer = reinterpret_cast<GetTracerFn>(dlsym(m_handle, "_Z9GetTracerv"));
        EXPECT_NE(nullptr, GetObjectFactory);
        EXPECT_NE(nullptr, CanUnloadModule);
        EXPECT_NE(nullptr, GetTracer);
    }
    ~Library() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return GetObjectFactory && CanUnloadModule && GetTracer; }

    GetObjectFactoryFn GetObjectFactory = nullptr;
    CanUnloadModuleFn CanUnloadModule = nullptr;
    GetTracerFn GetTracer = nullptr;

private:
    void* m_handle;
};

}  // namespace zdabi
