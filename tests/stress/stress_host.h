#pragma once
// The loaded library and a stand-in host that drives one main object of it, as the host's service
// manager does: for the stress run, the crash child and the restarts after a crash. Header-only so
// that the test binary and the child executable share it.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/services.h>
#include <dlfcn.h>
#include <host/standin_host.h>
#include <interfaces/event_log.h>
#include <interfaces/event_records.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>
#include <interfaces/range.h>
#include <interfaces/service_manager.h>
#include <interfaces/statistics.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stress {

// The library, loaded with its exports resolved; unloaded when the object goes.
class Library {
public:
    using GetObjectFactoryFn = oxq::result_t (*)(oxq::IServiceLocator*, std::uint32_t, oxq::IObjectFactory**);

    Library() : m_handle(dlopen(ZD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle != nullptr) {
            GetObjectFactory = reinterpret_cast<GetObjectFactoryFn>(dlsym(m_handle, "oxqGetObjectFactory"));
        }
    }
    ~Library() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return GetObjectFactory != nullptr; }
    static std::string Error() {
        const char* const text = dlerror();
        return text != nullptr ? text : "";
    }

    GetObjectFactoryFn GetObjectFactory = nullptr;

private:
    void* m_handle;
};

// Every host service a main object reaches, the statistics services included so that a rules
// reset builds and sends its statistics, with the database under `dataRoot`/VxmrHist.
struct Host : host::StandInHost {
    explicit Host(const std::filesystem::path& root)
        : host::StandInHost(root, {.poolThreads = 1, .statistics = true}) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Whether the storage found the file unusable and built it anew since the last Clear.
    bool Rebuilt() const {
        for (const std::string& line : tracer->LinesAt(700)) {
            if (line.rfind("zd\tzd::Storage::Storage\t", 0) == 0 &&
                line.find(", errorCode: ") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// One main object of the library, started as the service manager starts it and released when the
// object goes. Failures are answers, not test assertions, so that the child process can use it.
class MainObject {
public:
    static constexpr std::uint32_t ClassId = 0x71C44E81;

    MainObject(Library& library, Host& host) {
        oxq::IObjectFactory* factory = nullptr;
        m_created = library.GetObjectFactory(host.locator.get(), ClassId, &factory);
        if (factory == nullptr) return;
        void* object = nullptr;
        m_created = factory->CreateInstance(host.locator.get(), app_core::service_manager::IObjectState::IID,
                                            &object);
        factory->Release();
        m_object = static_cast<app_core::service_manager::IObjectState*>(object);
    }
    ~MainObject() { Release(); }
    MainObject(const MainObject&) = delete;
    MainObject& operator=(const MainObject&) = delete;

    // Construct with the default directory, Verify (handed the instance this one replaces, if
    // any), Init and SetStorage; the first failure, or 0.
    oxq::result_t Start(oxq::IObject* previous = nullptr) {
        if (m_object == nullptr) return m_created != 0 ? m_created : 0x80004005u;
        const vx::heuristic_detect_log::EventLogProviderSettings settings{oxq::string16_t(), 0};
        void* construct = nullptr;
        if (const oxq::result_t r = m_object->QueryInterface(
                vx::heuristic_detect_log::IEventLogProviderConstruct::IID, &construct);
            r != 0) {
            return r;
        }
        auto* const c = static_cast<vx::heuristic_detect_log::IEventLogProviderConstruct*>(construct);
        const oxq::result_t constructed = c->Construct(&settings);
        c->Release();
        if (constructed != 0) return constructed;
        if (const oxq::result_t r = m_object->Verify(previous); r != 0) return r;
        if (const oxq::result_t r = m_object->Init(); r != 0) return r;
        return As<app_core::service_manager::IStorageObjectState>()->SetStorage(nullptr);
    }

    // The object's interface I, borrowed while the object lives; null when it is not offered.
    template <class I>
    I* As() const {
        void* itf = nullptr;
        if (m_object == nullptr || m_object->QueryInterface(I::IID, &itf) != 0) return nullptr;
        static_cast<oxq::IObject*>(itf)->Release();
        return static_cast<I*>(itf);
    }

    oxq::IObject* Object() const { return m_object; }

    // Drops the host's reference: FinalRelease and the destructor run. The count left, or 0.
    std::uint32_t Release() {
        std::uint32_t left = 0;
        if (m_object != nullptr) left = m_object->Release();
        m_object = nullptr;
        return left;
    }

private:
    app_core::service_manager::IObjectState* m_object = nullptr;
    oxq::result_t m_created = 0;
};

inline oxq::types::vector_t<unsigned char> bytes(std::initializer_list<unsigned char> values) {
    oxq::types::vector_t<unsigned char> v;
    for (const unsigned char b : values) v.push_back(b);
    return v;
}

// A detection of `heurId`/`subId` whose record key is (`user`, `object`): the processes are the
// same for every detection, the source object path names the key.
inline zd::DetectInfo detection(std::uint32_t heurId, std::uint32_t subId, unsigned char user,
                                const std::u16string& object, std::uint64_t timestamp, unsigned char datum) {
    zd::DetectInfo info;
    info.heurId = heurId;
    info.heurSubId = subId;
    info.userId = bytes({user});
    info.srcProcess.path.assign(u"Z:\\bin\\src.exe");
    info.dstProcess.path.assign(u"Z:\\bin\\dst.exe");
    info.srcObject.path.assign(object.c_str());
    info.dstObject.path.assign(u"Z:\\data\\target.txt");
    info.srcObject.hash = bytes({user});
    info.verdict.assign(u"suspicious");
    info.timestamp = timestamp;
    info.data = bytes({datum, user});
    return info;
}

template <class T>
oxq::range_t<T> whole(std::vector<T>& slots) {
    return oxq::range_t<T>{slots.data(), slots.data() + slots.size()};
}

}  // namespace stress
