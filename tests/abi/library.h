#pragma once
// The built library, loaded for one test and unloaded after it, reached only through its exports.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/services.h>
#include <gtest/gtest.h>

#include <cstdint>

#if defined(_WIN32)
#include <platform/win32.h>

#include <string>
#else
#include <dlfcn.h>
#endif

namespace zdabi {

class Library {
public:
    using GetObjectFactoryFn = oxq::result_t (*)(oxq::IServiceLocator*, std::uint32_t, oxq::IObjectFactory**);
    using CanUnloadModuleFn = oxq::result_t (*)();
    using GetTracerFn = oxq::ITracer* (*)();

#if defined(_WIN32)
    // The host loads the library by its Windows path (drive Z: is the POSIX root, as under Wine)
    // and reaches the exports by ordinal; each name must lead to the same function. GetTracer's is
    // the platform compiler's decoration, which a host built by that compiler imports.
    Library() : m_handle(LoadLibraryW(windowsPath(ZD_LIBRARY_PATH).c_str())) {
        if (m_handle == nullptr) {
            ADD_FAILURE() << "LoadLibraryW: error " << GetLastError();
            return;
        }
        GetTracer = reinterpret_cast<GetTracerFn>(entry(1, "?GetTracer@@YAPAUITracer@oxq@@XZ"));
        CanUnloadModule = reinterpret_cast<CanUnloadModuleFn>(entry(2, "oxqCanUnloadModule"));
        GetObjectFactory = reinterpret_cast<GetObjectFactoryFn>(entry(3, "oxqGetObjectFactory"));
    }
    ~Library() {
        if (m_handle != nullptr) FreeLibrary(m_handle);
    }
#else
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
#endif
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const {
        return GetObjectFactory && CanUnloadModule && GetTracer;
    }

    GetObjectFactoryFn GetObjectFactory = nullptr;
    CanUnloadModuleFn CanUnloadModule = nullptr;
    GetTracerFn GetTracer = nullptr;

private:
#if defined(_WIN32)
    static std::wstring windowsPath(const char* posixPath) {
        std::wstring path = L"Z:";
        for (const char* p = posixPath; *p != '\0'; ++p) {
            path += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
        }
        return path;
    }

    // The export at `ordinal`, when `name` leads to it as well; as the generic function pointer
    // type that may be cast to any other.
    using AnyFn = void (*)();
    AnyFn entry(WORD ordinal, const char* name) const {
        const FARPROC byOrdinal =
            GetProcAddress(m_handle, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
        const FARPROC byName = GetProcAddress(m_handle, name);
        EXPECT_NE(nullptr, byOrdinal) << "ordinal " << ordinal;
        EXPECT_EQ(byOrdinal, byName) << "ordinal " << ordinal << " is " << name;
        return byOrdinal == byName ? reinterpret_cast<AnyFn>(byOrdinal) : nullptr;
    }

    HMODULE m_handle;
#else
    void* m_handle;
#endif
};

}  // namespace zdabi
