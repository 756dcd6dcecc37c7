#include "library.h"

#include <gtest/gtest.h>
#include <host/ref_counted.h>
#include <host/thread_pool.h>
#include <interfaces/event_log.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/internal_data.h>
#include <interfaces/service_manager.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sqlite3.h>
#endif

#include "host_setup.h"

namespace {

constexpr std::uint32_t MainClass = 0x71C44E81;
constexpr oxq::iid_t ObjectState = app_core::service_manager::IObjectState::IID;

struct LibraryTest : ::testing::Test {
    // Declared before the host, so it is destroyed after it: the library's code stays mapped while
    // the host is torn down.
    zdabi::Library library;
    zdabi::Host host;

    // A fatal failure here makes gtest skip the test body, so the tests may call the three exports
    // without checking them for null.
    void SetUp() override { ASSERT_TRUE(library.Loaded()); }

    // The caller owns the returned reference and must release it. A failure is recorded without
    // stopping the test, and the result is then whatever the call left in f, null if it wrote
    // nothing.
    oxq::IObjectFactory* factory() {
        oxq::IObjectFactory* f = nullptr;
        EXPECT_EQ(0u, library.GetObjectFactory(host.locator.get(), MainClass, &f));
        return f;
    }

    // A main object from `locator` through a fresh factory, asked for `iid`; the factory is gone
    // again afterwards.
    template <class I>
    I* create(host::ServiceLocator* locator, oxq::result_t expected = 0) {
        oxq::IObjectFactory* const f = factory();
        void* object = nullptr;
        EXPECT_EQ(expected, f->CreateInstance(locator, I::IID, &object));
        // With the factory released, the new object is all that this helper leaves alive in the
        // library, so a later CanUnloadModule answer depends on the object and not on the factory.
        f->Release();
        // CreateInstance stored the pointer for I::IID, so the cast must name that same interface;
        // an object with several interfaces can have a different address for each.
        return static_cast<I*>(object);
    }
};

TEST_F(LibraryTest, NothingIsAliveRightAfterLoad) {
    EXPECT_EQ(0u, library.CanUnloadModule());
    EXPECT_EQ(nullptr, library.GetTracer());
}

TEST_F(LibraryTest, OnlyTheMainClassHasAFactory) {
    // The ends of the id range and both direct neighbours of the real id, so a range check or a
    // partial comparison would not pass.
    for (const std::uint32_t classId : {0u, 1u, MainClass - 1, MainClass + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(classId);
        // Any non-null address will do: it proves that a refused call writes null instead of
        // leaving the variable alone. The pointer is never followed.
        auto* f = reinterpret_cast<oxq::IObjectFactory*>(&host);
        EXPECT_EQ(0x80000043u, library.GetObjectFactory(host.locator.get(), classId, &f));
        EXPECT_EQ(nullptr, f);
        EXPECT_EQ(0u, library.CanUnloadModule());
    }
    EXPECT_TRUE(host.tracer->Lines().empty());
}

TEST_F(LibraryTest, FactoryKeepsTheLibraryInUseUntilReleased) {
    oxq::IObjectFactory* const f = factory();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1u, library.CanUnloadModule());

    void* got = nullptr;
    // Id 0 asks for the object itself and adds a reference: the count goes from 1 to 2, and the
    // Release below brings it back to 1.
    ASSERT_EQ(0u, f->QueryInterface(0, &got));
    EXPECT_EQ(f, got);
    EXPECT_EQ(1u, f->Release());
    // Filled again so that the null expected after the refused query must have been written by
    // that query.
    got = f;
    EXPECT_EQ(0x80000001u, f->QueryInterface(ObjectState, &got));
    EXPECT_EQ(nullptr, got);

    void* object = nullptr;
    ASSERT_EQ(0u, f->CreateInstance(host.locator.get(), ObjectState, &object));
    EXPECT_EQ(0u, static_cast<oxq::IObject*>(object)->Release());
    // The object died with its single reference, so it is the factory that still keeps the library
    // in use.
    EXPECT_EQ(1u, library.CanUnloadModule());
    EXPECT_EQ(0u, f->Release());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

TEST_F(LibraryTest, EveryInterfaceReachesOneCount) {
    auto* const object = create<app_core::service_manager::IObjectState>(host.locator.get());
    ASSERT_NE(nullptr, object);
    void* first = nullptr;
    // The count is 2 after this query and 1 after the Release below, so the loop starts from a
    // single reference.
    ASSERT_EQ(0u, object->QueryInterface(0, &first));
    EXPECT_EQ(static_cast<void*>(object), first);
    EXPECT_EQ(1u, object->Release());

    const oxq::iid_t ids[] = {0xA04E6DB0, 0xFF89859B, 0x9D8A55FB, 0x08D05DD5, 0xF6CC9EFD, 0xF083A666,
                              0x9AFC9B14, 0x8946EBE2, 0x54A0F272, 0x41682744, 0x9079E47C};
    for (const oxq::iid_t iid : ids) {
        SCOPED_TRACE(iid);
        void* got = nullptr;
        ASSERT_EQ(0u, object->QueryInterface(iid, &got));
        ASSERT_NE(nullptr, got);
        auto* const itf = static_cast<oxq::IObject*>(got);
        // Creation made the count 1 and the query 2, so AddRef gives 3. The next two releases go
        // through different pointers and still give 2 and 1, which holds only if both reach the
        // same counter.
        EXPECT_EQ(3u, itf->AddRef());
        EXPECT_EQ(2u, object->Release());
        EXPECT_EQ(1u, itf->Release());
    }
    // Ids of other objects' interfaces and of none.
    for (const oxq::iid_t iid : {0x22BF20C9u, 0x23283279u, 0x3FC9BE08u, 0x80077A33u, 0x12345678u}) {
        SCOPED_TRACE(iid);
        void* got = object;
        EXPECT_EQ(0x80000001u, object->QueryInterface(iid, &got));
        EXPECT_EQ(nullptr, got);
    }
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

TEST_F(LibraryTest, UnansweredInterfaceDestroysTheObjectAtOnce) {
    oxq::IObjectFactory* const f = factory();
    // Preset to a non-null address, so the null checked below shows that CreateInstance cleared
    // it.
    void* object = &host;
    EXPECT_EQ(0x80000001u, f->CreateInstance(host.locator.get(), 0x12345678, &object));
    EXPECT_EQ(nullptr, object);
    // The object was fully built before the interface was asked for, so its whole life shows in
    // the trace: constructor, FinalRelease, destructor, all inside the one CreateInstance call.
    EXPECT_EQ((std::vector<std::string>{"zd::Zandrel::Zandrel", "zd::Zandrel::FinalRelease",
                                        "zd::Zandrel::~Zandrel"}),
              host.Functions(700));
    EXPECT_EQ(0u, host.allocator->OutstandingBlocks());
    EXPECT_EQ(1u, library.CanUnloadModule());  // the factory alone
    f->Release();
    EXPECT_EQ(0u, library.CanUnloadModule());
}

TEST_F(LibraryTest, CreationFailsWithTheLookupsCodeWithoutTracerOrAllocator) {
    constexpr oxq::result_t Refused = 0x80000045;
    for (const oxq::iid_t missing : {oxq::IAllocator::IID, oxq::ITracer::IID}) {
        SCOPED_TRACE(missing);
        // A new host for each round, so that the refusal armed for one interface does not carry
        // over to the next.
        zdabi::Host h;
        h.locator->Refuse(missing, Refused);
        oxq::IObjectFactory* const f = factory();
        void* object = &h;
        EXPECT_EQ(Refused, f->CreateInstance(h.locator.get(), ObjectState, &object));
        // Unlike the unanswered interface above, a failed lookup leaves the caller's variable as
        // it was.
        EXPECT_EQ(static_cast<void*>(&h), object);
        EXPECT_EQ(0u, h.allocator->OutstandingBlocks());
        EXPECT_TRUE(h.tracer->Lines().empty());
        EXPECT_EQ(nullptr, library.GetTracer());
        f->Release();
        EXPECT_EQ(0u, library.CanUnloadModule());
        // Back to the references held before the attempt, the host's own and the locator's; a
        // failed creation must not keep one.
        EXPECT_EQ(2u, h.tracer->RefCount());
        EXPECT_EQ(1u, h.locator->RefCount());
    }
}

TEST_F(LibraryTest, ModuleTracerFollowsTheFirstMainObject) {
    zdabi::Host second;
    auto* const a = create<app_core::service_manager::IObjectState>(host.locator.get());
    EXPECT_EQ(static_cast<oxq::ITracer*>(host.tracer.get()), library.GetTracer());
    auto* const b = create<app_core::service_manager::IObjectState>(second.locator.get());
    // The slot is already filled, so the second object does not replace the tracer with that of
    // its own host.
    EXPECT_EQ(static_cast<oxq::ITracer*>(host.tracer.get()), library.GetTracer());
    a->Release();
    // The object that filled the slot is gone, but b still has a share in it; only the last
    // release empties it.
    EXPECT_EQ(static_cast<oxq::ITracer*>(host.tracer.get()), library.GetTracer());
    b->Release();
    EXPECT_EQ(nullptr, library.GetTracer());
    EXPECT_EQ(2u, host.tracer->RefCount());
    EXPECT_EQ(2u, second.tracer->RefCount());
}

TEST_F(LibraryTest, ModuleTracerStaysEmptyWhenTheShareIsRefused) {
    // The constructor's own lookup is the first, the share's the second.
    host.locator->RefuseNth(oxq::ITracer::IID, 2);
    auto* const a = create<app_core::service_manager::IObjectState>(host.locator.get());
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(nullptr, library.GetTracer());
    zdabi::Host second;
    auto* const b = create<app_core::service_manager::IObjectState>(second.locator.get());
    // The slot was still empty, so b fills it from its own host although a is older.
    EXPECT_EQ(static_cast<oxq::ITracer*>(second.tracer.get()), library.GetTracer());
    b->Release();
    // a still holds its share, so the slot stays filled until a goes too.
    EXPECT_EQ(static_cast<oxq::ITracer*>(second.tracer.get()), library.GetTracer());
    a->Release();
    EXPECT_EQ(nullptr, library.GetTracer());
}

TEST_F(LibraryTest, MainObjectsComeAndGoOnSeveralThreadsAtOnce) {
    // One factory serves all four threads, while each thread has its own host, so the counts can
    // be checked per thread at the end.
    oxq::IObjectFactory* const f = factory();
    std::vector<std::unique_ptr<zdabi::Host>> hosts;
    for (int i = 0; i < 4; ++i) hosts.push_back(std::make_unique<zdabi::Host>());
    std::vector<std::thread> threads;
    for (const auto& h : hosts) {
        // The raw locator pointer stays valid because the hosts outlive the join below.
        threads.emplace_back([f, locator = h->locator.get()] {
            for (int n = 0; n < 50; ++n) {
                void* object = nullptr;
                // A failed creation is not reported here; it would show in the line count at the
                // end, where 50 complete lives of three lines each make 150.
                if (f->CreateInstance(locator, ObjectState, &object) == 0)
                    static_cast<oxq::IObject*>(object)->Release();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    f->Release();
    EXPECT_EQ(nullptr, library.GetTracer());
    EXPECT_EQ(0u, library.CanUnloadModule());
    for (const auto& h : hosts) {
        EXPECT_EQ(2u, h->tracer->RefCount());
        EXPECT_EQ(0u, h->allocator->OutstandingBlocks());
        EXPECT_EQ(150u, h->Functions(700).size());  // constructor, FinalRelease and destructor of each
    }
}

TEST_F(LibraryTest, ConstructRefusesNullSettings) {
    auto* const object = create<vx::heuristic_detect_log::IEventLogProviderConstruct>(host.locator.get());
    EXPECT_EQ(0x80000046u, object->Construct(nullptr));
    EXPECT_EQ((std::vector<std::string>{"expr: '!settings'"}), host.Messages(500, "zd::Zandrel::Construct"));
    const vx::heuristic_detect_log::EventLogProviderSettings settings{oxq::string16_t(u"Z:\\tmp"), 7};
    EXPECT_EQ(0u, object->Construct(&settings));
    void* self = nullptr;  // the object's address is that of its first interface
    // The trace lines carry this address, which may differ from that of the interface in hand, so
    // it is asked for instead of assumed.
    ASSERT_EQ(0u, object->QueryInterface(0, &self));
    static_cast<oxq::IObject*>(self)->Release();
    // One line for the refused call and one for the accepted one: the address is traced even when
    // the settings are null.
    EXPECT_EQ((std::vector<std::string>{zdabi::address(self), zdabi::address(self)}),
              host.Messages(700, "zd::Zandrel::Construct"));
    object->Release();
}

TEST_F(LibraryTest, VerifyBuildsAndTheDestructorStopsThePool) {
    auto* const object = create<app_core::service_manager::IObjectState>(host.locator.get());
    void* construct = nullptr;
    ASSERT_EQ(0u,
              object->QueryInterface(vx::heuristic_detect_log::IEventLogProviderConstruct::IID, &construct));
    const vx::heuristic_detect_log::EventLogProviderSettings settings{oxq::string16_t(), 0};
    EXPECT_EQ(0u, static_cast<vx::heuristic_detect_log::IEventLogProviderConstruct*>(construct)->Construct(
                      &settings));
    // Gives back the query's reference, so that the last Release in this test can reach 0 and run
    // the destructor.
    static_cast<oxq::IObject*>(construct)->Release();

    EXPECT_EQ(0u, object->Verify(nullptr));
    const std::string self = zdabi::address(object);
    // The line with ", end" shows that Verify ran to its end; a call that stops early leaves it
    // out.
    EXPECT_EQ((std::vector<std::string>{self, self + ", end"}), host.Messages(700, "zd::Zandrel::Verify"));
    EXPECT_TRUE(std::filesystem::is_directory(host.dataRoot / "VxmrHist"));
    EXPECT_TRUE(host.tracer->LinesAt(500).empty());
    EXPECT_TRUE(host.tracer->LinesAt(300).empty());
    EXPECT_EQ(0u, object->Init());

    // A second Verify would leave what the first built behind: refused, nothing changes.
    EXPECT_EQ(0x8000006Au, object->Verify(nullptr));
    ASSERT_EQ(1u, host.registry->Pools().size());
    // This reference keeps the pool alive past the main object, whose destructor's calls are read
    // from it below.
    const host::Ref<host::ThreadPool> pool = host.registry->Pools()[0];
    // Still 1 after the refused second Verify, which therefore set up no pool again.
    EXPECT_EQ(1u, pool->InitCalls());

    void* internal = nullptr;
    ASSERT_EQ(0u, object->QueryInterface(zd::IInternalData::IID, &internal));
    EXPECT_EQ(1u, static_cast<zd::IInternalData*>(internal)->GetInternalDataVersion());
    // Verify was given no previous instance, so there were no flags to take over.
    EXPECT_EQ(0u, static_cast<zd::IInternalData*>(internal)->GetUpdateFlags());
    static_cast<oxq::IObject*>(internal)->Release();

    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(1u, pool->StopCalls());
    EXPECT_EQ(1u, pool->DeinitCalls());
    EXPECT_EQ(0u, host.allocator->OutstandingBlocks());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

// The instance a new one replaces, as far as the hand-over reads it.
class PreviousInstance final : public host::RefCounted<PreviousInstance, zd::IInternalData> {
public:
    std::uint32_t OXQ_STDCALL GetInternalDataVersion() noexcept override { return 1; }
    // Not 0, the value a new object has without a predecessor, so the takeover can be told from
    // the default.
    std::uint32_t OXQ_STDCALL GetUpdateFlags() noexcept override { return 1; }
};

TEST_F(LibraryTest, VerifyTakesOverTheUpdateFlagsAndPostsTheNotification) {
    auto* const object = create<app_core::service_manager::IObjectState>(host.locator.get());
    const auto previous = host::make<PreviousInstance>();
    EXPECT_EQ(0u, object->Verify(previous.get()));
    // The notification is posted and may arrive after Verify has returned, hence the wait with a
    // limit.
    ASSERT_TRUE(host.notifier->WaitForCalls(1, std::chrono::seconds(10)));
    // It has no states to give: the copy's failure is traced and start-up goes on.
    const std::string self = zdabi::address(object);
    // The failed copy is traced at 700 between the opening and closing lines, and Verify still
    // answered 0. Its code is the one the library gives for an interface it does not have.
    EXPECT_EQ(
        (std::vector<std::string>{self,
                                  "expr: 'copyHeuristicStates(static_cast<IHeuristicStateManager *>(this), "
                                  "prevInstance)' failed with res: 80000001",
                                  self + ", end"}),
        host.Messages(700, "zd::Zandrel::Verify"));

    void* internal = nullptr;
    ASSERT_EQ(0u, object->QueryInterface(zd::IInternalData::IID, &internal));
    EXPECT_EQ(1u, static_cast<zd::IInternalData*>(internal)->GetUpdateFlags());
    static_cast<oxq::IObject*>(internal)->Release();
    object->Release();
    EXPECT_EQ(1u, host.notifier->Calls());
    // Only the test's own reference is left: the new object does not hold on to the instance it
    // replaced.
    EXPECT_EQ(1u, previous->RefCount());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

TEST_F(LibraryTest, ReleaseWithoutConstructOrVerifySkipsThePool) {
    auto* const object = create<app_core::service_manager::IObjectState>(host.locator.get());
    // Drops the lines of the creation, so that only those of the release are compared.
    host.tracer->Clear();
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ((std::vector<std::string>{"zd::Zandrel::FinalRelease", "zd::Zandrel::~Zandrel"}),
              host.Functions(700));
    EXPECT_TRUE(host.registry->Pools().empty());
    EXPECT_EQ(0u, host.allocator->OutstandingBlocks());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

}  // namespace

namespace {

TEST(Unload, ReleasesTheModuleTracerOnceWhileAMainObjectLives) {
    zdabi::Host host;
    {
        // The inner scope ends the library's life before the host's, so the counts can be read
        // after the unload.
        zdabi::Library library;
        ASSERT_TRUE(library.Loaded());
        oxq::IObjectFactory* f = nullptr;
        ASSERT_EQ(0u, library.GetObjectFactory(host.locator.get(), MainClass, &f));
        // Never released: the object has to outlive the library here, and must not be touched once
        // the scope has closed.
        void* object = nullptr;
        ASSERT_EQ(0u, f->CreateInstance(host.locator.get(), ObjectState, &object));
        f->Release();
        // The test's, the locator's, the object's own and the module-wide slot's.
        EXPECT_EQ(4u, host.tracer->RefCount());
    }
    // One less than before, so the unload gave back the slot's reference and left the object's own
    // in place.
    EXPECT_EQ(3u, host.tracer->RefCount());
    // The abandoned object's code is gone; give back the references its root still holds so the
    // stand-in host can be torn down.
    host.tracer->Release();
    host.allocator->Release();
    host.locator->Release();
}

#if !defined(_WIN32)
// The host's tracer, asking at every release whether SQLite still runs (SQLite refuses to be
// configured while it is initialised). The library shares this process's SQLite natively.
class ProbingTracer final : public host::RefCounted<ProbingTracer, oxq::ITracer> {
public:
    explicit ProbingTracer(host::Ref<host::Tracer> inner) : m_inner(std::move(inner)) {}
    ~ProbingTracer() = default;

    oxq::result_t OXQ_STDCALL GetRecordBuffer(std::uint32_t level, oxq::TraceRecordHolder* holder,
                                              std::uint32_t size) override {
        return m_inner->GetRecordBuffer(level, holder, size);
    }
    oxq::result_t OXQ_STDCALL CommitRecord(char* buffer, std::uint32_t length) override {
        return m_inner->CommitRecord(buffer, length);
    }
    std::uint32_t OXQ_STDCALL Release() override {
        // Recorded before the base class counts down, because that call may destroy this tracer
        // along with the list.
        if (watching) sqliteAtRelease.push_back(SqliteRuns());
        return RefCounted::Release();
    }

    // While SQLite is not initialised the call succeeds and sets an empty log callback, so asking
    // does not start it.
    static bool SqliteRuns() { return sqlite3_config(SQLITE_CONFIG_LOG, nullptr, nullptr) == SQLITE_MISUSE; }

    // Limits the record to the unload; releases made while objects are created or by the test
    // itself are not noted.
    bool watching = false;
    std::vector<bool> sqliteAtRelease;

private:
    host::Ref<host::Tracer> m_inner;
};

// Unloading with a main object alive: the module-wide tracer is released while SQLite still
// runs, and SQLite is shut down after it, last.
TEST(Unload, SqliteShutsDownAfterTheModuleTracerIsReleased) {
    zdabi::Host host;
    const auto probe = host::make<ProbingTracer>(host.tracer);
    // From here on the locator hands out the probe as the tracer, so the library's references are
    // to the probe.
    host.locator->Add<oxq::ITracer>(probe.get());
    {
        zdabi::Library library;
        ASSERT_TRUE(library.Loaded());
        // SQLite already runs before any main object exists, so a later stop is not tied to an
        // object's end.
        EXPECT_TRUE(ProbingTracer::SqliteRuns());
        oxq::IObjectFactory* f = nullptr;
        ASSERT_EQ(0u, library.GetObjectFactory(host.locator.get(), MainClass, &f));
        void* object = nullptr;
        ASSERT_EQ(0u, f->CreateInstance(host.locator.get(), ObjectState, &object));
        f->Release();
        // Set as the last step of the scope, just before the library's destructor unloads it.
        probe->watching = true;
    }
    probe->watching = false;
    // One entry means one release during the unload, and its value true means that SQLite was
    // still running at that moment. With the check below, that fixes the order: tracer first,
    // SQLite after it.
    EXPECT_EQ(std::vector<bool>{true}, probe->sqliteAtRelease) << "the module-wide tracer's one release";
    EXPECT_FALSE(ProbingTracer::SqliteRuns());
    // The abandoned object's root still holds its tracer, allocator and locator.
    probe->Release();
    host.allocator->Release();
    host.locator->Release();
}
#endif

}  // namespace
