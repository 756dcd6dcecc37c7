#pragma once
// A main object of the loaded library, driven as the host's service manager drives it, and the
// detections and ranges a host client hands it.

#include <gtest/gtest.h>
#include <interfaces/event_log.h>
#include <interfaces/event_records.h>
#include <interfaces/range.h>
#include <interfaces/service_manager.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_setup.h"
#include "library.h"

namespace zdabi {

class MainObject {
public:
    static constexpr std::uint32_t ClassId = 0x71C44E81;

    // Made with the host's locator, or with `locator` when given.
    MainObject(Library& library, Host& host, oxq::IServiceLocator* locator = nullptr) {
        if (locator == nullptr) locator = host.locator.get();
        oxq::IObjectFactory* factory = nullptr;
        EXPECT_EQ(0u, library.GetObjectFactory(locator, ClassId, &factory));
        if (factory == nullptr) return;
        void* object = nullptr;
        EXPECT_EQ(0u,
                  factory->CreateInstance(locator, app_core::service_manager::IObjectState::IID, &object));
        factory->Release();
        m_object = static_cast<app_core::service_manager::IObjectState*>(object);
    }
    ~MainObject() { Release(); }
    MainObject(const MainObject&) = delete;
    MainObject& operator=(const MainObject&) = delete;

    // Construct with the default directory, Verify, Init and SetStorage, as the service manager
    // starts an object; Verify's answer.
    oxq::result_t Start(oxq::IObject* previous = nullptr) {
        const vx::heuristic_detect_log::EventLogProviderSettings settings{oxq::string16_t(), 0};
        EXPECT_EQ(0u, As<vx::heuristic_detect_log::IEventLogProviderConstruct>()->Construct(&settings));
        const oxq::result_t verified = m_object->Verify(previous);
        EXPECT_EQ(0u, m_object->Init());
        EXPECT_EQ(0u, As<app_core::service_manager::IStorageObjectState>()->SetStorage(nullptr));
        return verified;
    }

    // The object's interface I, borrowed: valid while the object lives.
    template <class I>
    I* As() const {
        void* itf = nullptr;
        EXPECT_EQ(0u, m_object->QueryInterface(I::IID, &itf));
        static_cast<oxq::IObject*>(itf)->Release();
        return static_cast<I*>(itf);
    }

    oxq::IObject* Object() const { return m_object; }
    // The object's address as its trace records write it.
    std::string Self() const { return address(m_object); }

    // Drops the host's reference: FinalRelease and the destructor run.
    void Release() {
        if (m_object != nullptr) {
            EXPECT_EQ(0u, m_object->Release());
        }
        m_object = nullptr;
    }

private:
    app_core::service_manager::IObjectState* m_object = nullptr;
};

inline oxq::types::vector_t<unsigned char> bytes(std::initializer_list<unsigned char> values) {
    oxq::types::vector_t<unsigned char> v;
    for (unsigned char b : values) v.push_back(b);
    return v;
}

// A detection of `heurId`/`subId` by user `user`; the processes and objects are the same for
// every detection, so the user and the heuristic decide which record it folds into.
inline zd::DetectInfo detection(std::uint32_t heurId, std::uint32_t subId, const char16_t* verdict,
                                std::uint64_t timestamp, unsigned char user, unsigned char datum) {
    zd::DetectInfo info;
    info.heurId = heurId;
    info.heurSubId = subId;
    info.userId = bytes({user});
    info.srcProcess.path.assign(u"Z:\\bin\\src.exe");
    info.dstProcess.path.assign(u"Z:\\bin\\dst.exe");
    info.srcObject.path.assign(u"Z:\\data\\a.txt");
    info.dstObject.path.assign(u"Z:\\data\\b.txt");
    info.verdict.assign(verdict);
    info.timestamp = timestamp;
    info.data = bytes({datum});
    return info;
}

// A range over the whole of `slots`.
template <class T>
oxq::range_t<T> whole(std::vector<T>& slots) {
    return oxq::range_t<T>{slots.data(), slots.data() + slots.size()};
}

}  // namespace zdabi
