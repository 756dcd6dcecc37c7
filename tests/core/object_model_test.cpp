/*
 * Creates, queries and destroys small sample objects and tasks through the object model's
 * factories, smart pointers and a host scenario, and checks how they are counted and torn down.
 * The evidence is the ordered event list, the reference counts of the host services, the module's
 * object count and the trace lines. The event list and the sample's throw switch outlive a single
 * test, so the fixture resets both before each one. Failure tests make the host refuse one step
 * and then check that everything taken before it was given back.
 */
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/object.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/object_root.h>
#include <component/oxq/rtl/result_code_exception.h>
#include <component/oxq/rtl/runnable_adapter.h>
#include <component/oxq/rtl/runtime_error.h>
#include <component/oxq/rtl/wz.h>
#include <core/zandrel.h>
#include <gtest/gtest.h>
#include <host/object_factory_registry.h>
#include <host/thread_pool.h>
#if defined(ZD_TEST_COUNTING_NEW)
#include <support/new_failure.h>
#endif

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "scenario.h"

namespace {

using zd::test::Scenario;

struct IFirst : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x11111111;
    virtual int OXQ_STDCALL First() = 0;

protected:
    // Protected and not virtual: a holder of the interface cannot delete through it and has to use
    // Release, and the destructor takes no slot in the function table.
    ~IFirst() = default;
};

struct ISecond : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x22222222;
    virtual int OXQ_STDCALL Second() = 0;

protected:
    ~ISecond() = default;
};

// What the objects under test went through, in order.
std::vector<std::string> g_events;

// A component class of two interfaces that records its FinalRelease and destructor.
class Sample : public IFirst, public ISecond, public oxq::ObjectRootEx<oxq::NoServiceStrategy> {
public:
    using Interfaces = oxq::InterfaceList<IFirst, ISecond>;
    // Static because the factory constructs the object itself, which leaves a test no other way to
    // reach the constructor. It stays set until it is cleared.
    static inline bool s_throwInConstructor = false;

    Sample() {
        // When this throws, the destructor does not run, so a refused sample leaves no event
        // behind.
        if (s_throwInConstructor) throw std::runtime_error("sample refused");
    }
    ~Sample() { g_events.push_back("destructor"); }
    void FinalRelease() { g_events.push_back("FinalRelease"); }

    int OXQ_STDCALL First() override { return 1; }
    int OXQ_STDCALL Second() override { return 2; }
};

// A class built from the locator that keeps the three services, as the main object does.
class LocatorSample : public IFirst,
                      public oxq::ObjectRootEx<oxq::CompositeServiceStrategyHelper<
                          oxq::AllocatorProvider, oxq::TracerProvider, oxq::ServiceLocatorProvider>> {
public:
    using Interfaces = oxq::InterfaceList<IFirst>;
    // The root obtains the services from the locator, so a refused lookup ends construction before
    // this class's own part exists.
    explicit LocatorSample(oxq::IServiceLocator* locator) : ObjectRootEx(locator) {}
    // This class defines no FinalRelease of its own, so its teardown records the single event
    // "destructor".
    ~LocatorSample() { g_events.push_back("destructor"); }
    int OXQ_STDCALL First() override { return 1; }
};

using SampleObject = oxq::Object<Sample, oxq::SimpleObjectFactory>;
using LocatorObject = oxq::Object<LocatorSample, oxq::LocatorObjectFactory>;
using SampleFactory =
    oxq::Object<oxq::GenericObjectFactory<LocatorSample, LocatorObject>, oxq::SimpleObjectFactory>;

struct ObjectModel : ::testing::Test {
    Scenario host;
    // Read after the host is built and before the test body runs. Tests compare against this
    // number instead of zero, so objects that live elsewhere in the process do not disturb them.
    const std::uint32_t countBefore = oxq::module::GetObjectCount();

    void SetUp() override {
        g_events.clear();
        Sample::s_throwInConstructor = false;
    }
};

// Each lookup must yield the exact base pointer for its id, while all interfaces of the object
// share one reference count.
TEST_F(ObjectModel, QueryInterfaceWalksTheMapAndSharesOneCount) {
    SampleObject* object = nullptr;
    ASSERT_EQ(0u, oxq::SimpleObjectFactory::CreateInstance(host.locator.get(), &object));
    EXPECT_EQ(countBefore + 1, oxq::module::GetObjectCount());

    struct Case {
        oxq::iid_t iid;
        // Held as void*, so the cast to the right base has to happen in the table: IFirst and
        // ISecond are separate bases of the object and have different addresses.
        void* expected;
    };
    // Id 0 is answered with the first interface of the list, so it gives the same pointer as
    // IFirst::IID.
    const Case cases[] = {
        {0, static_cast<IFirst*>(object)},
        {IFirst::IID, static_cast<IFirst*>(object)},
        {ISecond::IID, static_cast<ISecond*>(object)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iid);
        void* got = nullptr;
        // The lookup adds a reference: creation left 1, this makes 2, the AddRef below makes 3,
        // and the two releases return to 1 for the next case.
        ASSERT_EQ(0u, object->QueryInterface(c.iid, &got));
        EXPECT_EQ(c.expected, got);
        // Through the interface just handed out, the same count moves.
        EXPECT_EQ(3u, static_cast<oxq::IObject*>(static_cast<IFirst*>(object))->AddRef());
        EXPECT_EQ(2u, object->Release());
        EXPECT_EQ(1u, object->Release());
    }

    // The out pointer starts non-null, so finding null afterwards proves that a failed lookup
    // wrote to it.
    int sentinel = 0;
    void* got = &sentinel;
    EXPECT_EQ(0x80000001u, object->QueryInterface(0x33333333, &got));
    EXPECT_EQ(nullptr, got);
    // With nowhere to store the answer the call returns a code of its own, even for id 0, which is
    // otherwise found.
    EXPECT_EQ(0x80000046u, object->QueryInterface(0, nullptr));

    EXPECT_EQ(0u, object->Release());
    // FinalRelease has to come first, while the object is still whole; the destructor follows.
    EXPECT_EQ((std::vector<std::string>{"FinalRelease", "destructor"}), g_events);
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
}

// An allocator that notes whether a block came back while someone still held a reference.
class RecordingAllocator final : public oxq::IAllocator {
public:
    // Starts at 1 for the test's own reference. The allocator lives on the test's stack, so
    // Release just counts and reaching 0 destroys nothing.
    std::uint32_t refs = 1;
    std::size_t outstanding = 0;
    bool freedWhileReferenced = false;

    std::uint32_t OXQ_STDCALL AddRef() override { return ++refs; }
    std::uint32_t OXQ_STDCALL Release() override { return --refs; }
    oxq::result_t OXQ_STDCALL QueryInterface(oxq::iid_t, void**) override { return 0x80000001; }
    void* OXQ_STDCALL Alloc(std::uint32_t size) override {
        ++outstanding;
        return std::malloc(size);
    }
    void* OXQ_STDCALL Reserved4(void*, std::uint32_t) override { return nullptr; }
    oxq::result_t OXQ_STDCALL Free(void* block) override {
        // Sampled at the moment of the call: a count above 0 means that whoever frees the block
        // has not yet let go of the allocator.
        freedWhileReferenced = refs > 0;
        --outstanding;
        std::free(block);
        return 0;
    }
};

TEST_F(ObjectModel, LocatorPolicyAllocatesFromTheHostAndFreesAfterTheDestructor) {
    RecordingAllocator allocator;
    host.locator->Add<oxq::IAllocator>(&allocator);
    LocatorObject* object = nullptr;
    ASSERT_EQ(0u, oxq::LocatorObjectFactory::CreateInstance(host.locator.get(), &object));
    EXPECT_EQ(1u, allocator.outstanding);
    EXPECT_EQ(3u, allocator.refs);  // ours, the locator's and the root's; the creation's went back
    EXPECT_EQ(host.tracer.get(), object->GetTracer());
    EXPECT_EQ(host.locator.get(), object->GetServiceLocator());

    // Only the object's root holds the allocator now: the memory must still go back to a live one.
    host.locator->Remove(oxq::IAllocator::IID);
    // The count was 3. The locator's removal took it to 2 and this takes it to 1, the reference
    // held by the object's root.
    allocator.Release();
    // One release has to run the destructor, free the block and drop the allocator, in that order.
    // Dropping the allocator together with the root would leave the free call without a reference,
    // and freedWhileReferenced would be false.
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ((std::vector<std::string>{"destructor"}), g_events);
    EXPECT_EQ(0u, allocator.outstanding);
    EXPECT_TRUE(allocator.freedWhileReferenced);
    EXPECT_EQ(0u, allocator.refs);
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
}

// Each case breaks one step of creation and checks the code returned, the trace, the out pointer
// and the services' counts.
TEST_F(ObjectModel, LocatorPolicyFailuresByCase) {
    constexpr oxq::result_t Refused = 0x80000045;
    struct Case {
        const char* name;
        void (*configure)(Scenario&);
        oxq::result_t expected;
        std::size_t constructionLines;  // "Exception during object construction: " at 300
    };
    // A refused allocator leaves no line although a tracer is available, while a failed allocation
    // is traced as an exception during construction.
    const Case cases[] = {
        {"no allocator", [](Scenario& s) { s.locator->Refuse(oxq::IAllocator::IID, Refused); }, Refused, 0},
        {"allocation fails", [](Scenario& s) { s.allocator->FailAllocation(1); }, 0x80000041, 1},
        // The constructor's tracer lookup fails, and so does the rule's own: nothing to trace with.
        {"no tracer", [](Scenario& s) { s.locator->Refuse(oxq::ITracer::IID, Refused); }, Refused, 0},
        // The constructor's tracer lookup (the first) fails; the rule's (the second) succeeds.
        {"tracer refused once", [](Scenario& s) { s.locator->RefuseNth(oxq::ITracer::IID, 1, Refused); },
         Refused, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host for each case keeps one case's refusals and trace lines out of the next.
        Scenario s;
        c.configure(s);
        int sentinel = 0;
        // The address of a local serves as a mark and is not dereferenced. Failed creation must
        // leave the out pointer as it was, unlike a failed QueryInterface on the sample, which
        // writes null.
        auto* object = reinterpret_cast<LocatorObject*>(&sentinel);
        EXPECT_EQ(c.expected, oxq::LocatorObjectFactory::CreateInstance(s.locator.get(), &object));
        EXPECT_EQ(reinterpret_cast<LocatorObject*>(&sentinel), object);
        EXPECT_EQ(0u, s.allocator->OutstandingBlocks());
        EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
        const std::vector<std::string> lines = s.tracer->LinesAt(300);
        ASSERT_EQ(c.constructionLines, lines.size());
        for (const std::string& line : lines) {
            EXPECT_EQ(0u, line.rfind("Exception during object construction: ", 0)) << line;
        }
        // The services taken by a failed construction are all given back.
        EXPECT_EQ(2u, s.tracer->RefCount());
        EXPECT_EQ(2u, s.allocator->RefCount());
        // The tracer and the allocator each have two holders, the scenario and the locator; the
        // locator itself has just the scenario.
        EXPECT_EQ(1u, s.locator->RefCount());
    }
}

// The factory builds the object first and asks it for the interface afterwards, so an unsupported
// id is discovered when a finished object already exists.
TEST_F(ObjectModel, ClassFactoryDestroysAnObjectItCannotHandOut) {
    SampleFactory* factory = nullptr;
    ASSERT_EQ(0u, oxq::SimpleObjectFactory::CreateInstance(host.locator.get(), &factory));
    void* got = nullptr;
    ASSERT_EQ(0u, factory->QueryInterface(0, &got));
    EXPECT_EQ(static_cast<oxq::IObjectFactory*>(factory), got);
    // Gives back the reference added by the lookup; the creation reference keeps the factory
    // alive.
    factory->Release();

    void* object = &got;
    // LocatorSample does not list ISecond. The recorded destructor shows that the object was
    // really built, and the empty allocator shows that its memory went back.
    EXPECT_EQ(0x80000001u, factory->CreateInstance(host.locator.get(), ISecond::IID, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ((std::vector<std::string>{"destructor"}), g_events);
    EXPECT_EQ(0u, host.allocator->OutstandingBlocks());

    ASSERT_EQ(0u, factory->CreateInstance(host.locator.get(), IFirst::IID, &object));
    EXPECT_EQ(1, static_cast<IFirst*>(object)->First());
    // Reaching 0 here shows that the caller received exactly one reference; the one used during
    // creation is gone.
    EXPECT_EQ(0u, static_cast<IFirst*>(object)->Release());
    EXPECT_EQ(0u, factory->Release());
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
}

void countRun(int* runs) {
    ++*runs;
}

TEST_F(ObjectModel, TaskStartsAtZeroAndAnswersOnlyItsInterface) {
    int runs = 0;
    using Task = oxq::RunnableAdapter<void (*)(int*), int*>;
    // A task made with plain new starts at 0, so the first AddRef answers 1. The factories above
    // hand out objects that already count 1.
    auto* task = new Task(&countRun, &runs);
    EXPECT_EQ(countBefore + 1, oxq::module::GetObjectCount());
    EXPECT_EQ(1u, task->AddRef());

    void* got = nullptr;
    ASSERT_EQ(0u, task->QueryInterface(oxq::IRunnable::IID, &got));
    EXPECT_EQ(static_cast<oxq::IRunnable*>(task), got);
    EXPECT_EQ(1u, task->Release());
    void* untouched = &runs;
    EXPECT_EQ(0x80000001u, task->QueryInterface(0x80077A33, &untouched));
    // A task leaves the out pointer alone when it does not know the id, where the sample object
    // sets it to null.
    EXPECT_EQ(&runs, untouched);

    task->Run();
    EXPECT_EQ(1, runs);
    EXPECT_EQ(0u, task->Release());
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
}

// Slot 4 of a task is the one deleting destructor of the platform ABI's layout: called through
// the table it destroys the object and frees its memory. No C++ destructor is in the table (GCC
// would put two there, the first of which frees nothing).
TEST_F(ObjectModel, TaskSlotFourDestroysAndFrees) {
    using Task = oxq::RunnableAdapter<void (*)(int*), int*>;
    // A virtual C++ destructor would add entries to the table and could move the slot this test
    // calls.
    static_assert(!std::has_virtual_destructor_v<Task>);
    int runs = 0;
#if defined(ZD_TEST_COUNTING_NEW)
    const std::int64_t blocksBefore = zd_test::new_failure::Outstanding();
#endif
    // No reference is taken, because slot 4 ends the object whatever its count is. The pointer
    // must not be used after that call.
    oxq::IRunnable* const task = new Task(&countRun, &runs);
    EXPECT_EQ(countBefore + 1, oxq::module::GetObjectCount());

    using Slot = void(OXQ_STDCALL*)(oxq::IRunnable*);
    // The table pointer is read from the start of the interface, which is why the task is held as
    // IRunnable and not as its own class.
    void* const* const table = *reinterpret_cast<void* const* const*>(task);
    reinterpret_cast<Slot>(table[4])(task);
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
#if defined(ZD_TEST_COUNTING_NEW)
    EXPECT_EQ(blocksBefore, zd_test::new_failure::Outstanding()) << "slot 4 must free the memory";
#endif
    // Destroying a task must not run it.
    EXPECT_EQ(0, runs);
}

TEST_F(ObjectModel, TaskHandedToAPoolIsDestroyedOnceAfterItRan) {
    int runs = 0;
    using Task = oxq::RunnableAdapter<void (*)(int*), int*>;
    host::ThreadPool pool(1);
    ASSERT_EQ(0u, pool.Init(0, 0));
    {
        // The smart pointer raises the count from 0 to 1. Leaving this block drops that reference,
        // so the pool's own is what keeps the task alive until it has run.
        const oxq::objptr_t<oxq::IRunnable> task(new Task(&countRun, &runs));
        ASSERT_EQ(0u, pool.AddTask(task.get(), 0));
    }
    // The counter is written on a pool thread, so it must not be read before this wait has ended.
    ASSERT_TRUE(pool.WaitForTasksRun(1, std::chrono::seconds(10)));
    EXPECT_EQ(1, runs);
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
    pool.Deinit();
}

TEST_F(ObjectModel, SimpleCreationTranslatesAConstructorFailure) {
    // wz::CreateInstance receives no locator and traces through the module-wide tracer, so that
    // has to be filled before the call.
    host.ShareModuleTracer();
    Sample::s_throwInConstructor = true;
    try {
        (void)wz::CreateInstance<Sample>();
        ADD_FAILURE() << "no exception";
    } catch (const vx::runtime_error& e) {
        // The original exception does not get out. The factory traces its text at 500 and answers
        // 8000004B; CreateInstance turns that code into this exception and traces the throw at
        // 700.
        EXPECT_STREQ("expr: 'res' failed", e.what());
        EXPECT_EQ(300u, oxq::trace::LevelNumber(e.Level()));
        EXPECT_EQ(0x8000004Bu, e.Result());
    }
    EXPECT_EQ((std::vector<std::string>{"error: sample refused"}),
              host.Messages(500, "wz::SimpleObjectFactory::CreateInstance"));
    EXPECT_EQ((std::vector<std::string>{"~throw~, res: 8000004b"}), host.Messages(700, "wz::CreateInstance"));
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());

    // The same call succeeds once the switch is off, so the failure left nothing behind that
    // blocks later creations.
    Sample::s_throwInConstructor = false;
    const auto object = wz::CreateInstance<Sample>();
    EXPECT_EQ(2, object->Second());
    EXPECT_EQ(2u, object->AddRef());  // the creation reference was taken over, not added to
    object->Release();
}

TEST_F(ObjectModel, ServiceLookupThrowsWithTheIdAndTheCode) {
    host.locator->Refuse(oxq::IAllocator::IID, 0x8000004C);
    try {
        (void)oxq::GetInterface<oxq::IAllocator>(host.locator.get());
        ADD_FAILURE() << "no exception";
    } catch (const oxq::GetInterfaceException& e) {
        // The exception carries the id that was asked for and the locator's own code, unchanged.
        EXPECT_EQ(oxq::IAllocator::IID, e.Iid());
        EXPECT_EQ(0x8000004Cu, e.Result());
    }
    const oxq::objptr_t<oxq::ITracer> tracer = oxq::GetInterface<oxq::ITracer>(host.locator.get());
    EXPECT_EQ(static_cast<oxq::ITracer*>(host.tracer.get()), tracer.get());
}

TEST_F(ObjectModel, HostObjectCreationReleasesWhatItObtained) {
    constexpr oxq::result_t Refused = 0x80000045;
    auto registry = host::make<host::ObjectFactoryRegistry>(1);
    host.locator->Add<oxq::IObjectFactoryRegistry>(registry.get());

    oxq::objptr_t<oxq::IThreadPool> pool;
    // An unregistered class id gets a code of its own, while the refusal below comes back exactly
    // as it was configured.
    EXPECT_EQ(0x80000100u, oxq::CreateInstance(host.locator.get(), 0x12345678u, pool.Ref()));
    registry->RefuseCreation(Refused);
    EXPECT_EQ(Refused, oxq::CreateInstance(host.locator.get(), OXQ_CLSID_THREADPOOL, pool.Ref()));
    EXPECT_FALSE(pool);
    registry->RefuseCreation(0);
    ASSERT_EQ(0u, oxq::CreateInstance(host.locator.get(), OXQ_CLSID_THREADPOOL, pool.Ref()));
    EXPECT_TRUE(pool);
    pool.Release();
    // Three creations looked the registry up, two of them failing, and none kept its reference.
    EXPECT_EQ(2u, registry->RefCount());  // the test's and the locator's

    host.locator->Remove(oxq::IObjectFactoryRegistry::IID);
    // Without a registry the caller gets the locator's own lookup code.
    EXPECT_EQ(0x8000004Cu, oxq::CreateInstance(host.locator.get(), OXQ_CLSID_THREADPOOL, pool.Ref()));
    // These failures are reported by return value alone; none of the calls above left a trace
    // line.
    EXPECT_TRUE(host.tracer->Lines().empty());
}

// The expected text has the keyword class before the name. GCC spells a type without it, so a tag
// taken from that spelling would not match.
TEST(Tag, NamesTheClass) {
    EXPECT_STREQ("wz::tag<class zd::Zandrel>::tag", wz::tag<zd::Zandrel>().TagName());
}

}  // namespace
