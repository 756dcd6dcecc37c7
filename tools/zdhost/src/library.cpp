/*
 * Opens the component library and resolves its exports into typed function pointers. The
 * constructor keeps a load failure as text, so the caller has to check Loaded() before it calls
 * through any of them. The pointers are valid only while the Library object lives, because its
 * destructor closes the handle.
 */
#include "library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace zdhost {

namespace {

// The decorated name under which GetTracer() is exported.
constexpr char GetTracerSymbol[] = "_Z9GetTracerv";

// An earlier message is kept: with two exports missing, `error` names the one looked up first.
template <class Fn>
Fn symbol(void* handle, const char* name, std::string& error) {
    dlerror();
    void* const found = dlsym(handle, name);
    if (found == nullptr && error.empty()) error = std::string("export ") + name + " missing";
    return reinterpret_cast<Fn>(found);
}

}  // namespace

std::string Library::DefaultPath() {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        const std::filesystem::path beside = self.parent_path() / ZD_LIBRARY_NAME;
        if (std::filesystem::is_regular_file(beside, failed)) return beside.string();
    }
    return ZD_LIBRARY_PATH;
}

Library::Library(const std::string& path) : m_path(path) {
    // RTLD_LOCAL: the host keeps each component's symbols to itself.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        // dlerror() may return null, and a std::string must not be assigned from a null pointer.
        const char* const why = dlerror();
        m_error = why != nullptr ? why : "dlopen failed";
        return;
    }
    m_getObjectFactory = symbol<GetObjectFactoryFn>(m_handle, "oxqGetObjectFactory", m_error);
    m_canUnloadModule = symbol<CanUnloadModuleFn>(m_handle, "oxqCanUnloadModule", m_error);
    m_getTracer = symbol<GetTracerFn>(m_handle, GetTracerSymbol, m_error);
}

Library::~Library() {
    if (m_handle != nullptr) dlclose(m_handle);
}

}  // namespace zdhost
