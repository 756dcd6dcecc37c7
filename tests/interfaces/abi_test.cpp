// The interface tables and records as the host sees them: every slot at its place in the table,
// interfaces without data or public destruction, ids that tell the interfaces apart, and the two
// pointers of the settings record's mode sequence where the host reads them.

#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/statistics.h>
#include <interfaces/event_log.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_info.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/internal_data.h>
#include <interfaces/product_settings.h>
#include <interfaces/service_manager.h>
#include <interfaces/statistics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

namespace hdl = vx::heuristic_detect_log;
namespace sm = app_core::service_manager;
namespace ex = exclude::zandrel;

// Every interface: abstract, a table pointer and nothing else, no virtual destructor, and not
// destructible through the interface.
template <class... I>
constexpr bool allPlainInterfaces() {
    // The size check allows one table pointer and no data member, which also rules out a second
    // base with a table of its own. A virtual destructor would take slots in the table and move
    // those declared after it. An interface that cannot be destroyed from outside forces callers
    // to go through Release, or whatever else the object offers, instead of delete. The fold joins
    // the checks with &&, so one failing interface turns the whole result false.
    return ((std::is_abstract_v<I> && sizeof(I) == sizeof(void*) && !std::has_virtual_destructor_v<I> &&
             !std::is_destructible_v<I>)&&...);
}
// Evaluated by the compiler, so an interface that gains a field or a public destructor stops the
// build. A new interface is covered only once it is added to this list.
static_assert(
    allPlainInterfaces<hdl::IEventLogProviderConstruct, hdl::IEventLogProvider, hdl::IEventLogProviderEvents,
                       zd::IEventLogUpdater, zd::IEventLogRequester, vx::IHeuristicStateProvider,
                       vx::IHeuristicStateEvents, zd::IHeuristicStateManager, vx::IVxProductSettings2Events,
                       vx::IVxProductSettings2EventsSubscription, sm::IObjectState, sm::IUpdateDelegate,
                       sm::IStorageObjectState, sm::IStorageUpdateDelegate, sm::IFileStorage,
                       vx::IHeuristicInfoChangedNotifier, zd::IInternalData, ex::IExlusionRulesEvents,
                       ex::IExclusionRulesEventsSubscription, ex::IExcluder, zd::IExcludeManagerEventsHandler,
                       qmx::IStatisticsPolicy, qmx::ITypedStatisticsSender, qmx::IStatisticsSender,
                       qmx::IStatisticsSendLog, oxq::ISerObjDescriptorRegistry, IPathTemplateResolver>());

// The sinks are events; the rules-reset handler has no IObject slots at all.
static_assert(std::is_base_of_v<oxq::IEvents, vx::IVxProductSettings2Events>);
// The event base is a marker: it makes these sinks recognisable by type but leaves the table as it
// was, so their first own method still stands at 3, as the slot test below confirms.
static_assert(std::is_base_of_v<oxq::IEvents, ex::IExlusionRulesEvents>);
// Without the three IObject slots its only tested method stands at 0 and not at 3. Such an object
// has no AddRef or Release through this interface, so a holder cannot keep it alive by counting.
static_assert(!std::is_base_of_v<oxq::IObject, zd::IExcludeManagerEventsHandler>);

// A QueryInterface map keyed by id breaks on two equal ids; the framework's own ids count too.
template <class... I>
constexpr bool distinctIds() {
    // The array is a compile-time constant, so each interface must declare its IID as a constant
    // too. Its length comes from the number of types given.
    constexpr std::array<oxq::iid_t, sizeof...(I)> ids{I::IID...};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == 0) return false;  // 0 asks any object for its first interface
        // Starting at i + 1 compares each pair once and no id with itself. With three ids the
        // pairs are (0,1), (0,2) and (1,2).
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            if (ids[i] == ids[j]) return false;
        }
    }
    return true;
}
// The framework interfaces stand in the same list as the product's, so a new id is compared with
// both groups. An interface that is not listed here is not compared at all.
static_assert(
    distinctIds<hdl::IEventLogProviderConstruct, hdl::IEventLogProvider, hdl::IEventLogProviderEvents,
                zd::IEventLogUpdater, zd::IEventLogRequester, vx::IHeuristicStateProvider,
                vx::IHeuristicStateEvents, zd::IHeuristicStateManager, vx::IVxProductSettings2Events,
                vx::IVxProductSettings2EventsSubscription, sm::IObjectState, sm::IUpdateDelegate,
                sm::IStorageObjectState, sm::IStorageUpdateDelegate, vx::IHeuristicInfoChangedNotifier,
                zd::IInternalData, ex::IExlusionRulesEvents, ex::IExclusionRulesEventsSubscription,
                ex::IExcluder, oxq::IObjectFactory, oxq::IRunnable, oxq::ITracer, oxq::IAllocator,
                oxq::IEnvironment, oxq::IObjectFactoryRegistry, oxq::IThreadPool>());

// Every slot is __stdcall on 32-bit Windows and takes and answers only what both C++ ABIs pass
// alike: scalars, pointers, references and trivially copyable records. A class with its own copy
// or destruction by value would be a temporary the caller destroys in GCC's ABI, and an object the
// callee destroys in the platform compiler's (by_value_t stands in for it). A slot that is not
// __stdcall matches no specialisation and fails to compile.
template <class T>
constexpr bool crossesAsBytes = !std::is_class_v<T> || std::is_trivially_copyable_v<T>;

// Declared but never defined, so a member pointer that fits neither specialisation below names an
// incomplete type and the build stops. That holds for a const-qualified method as well, which
// would need a specialisation of its own.
template <class F>
struct Slot;
template <class C, class R, class... A>
struct Slot<R (OXQ_STDCALL C::*)(A...)> {
    // The return type and each parameter must pass. Void, numbers, enums, pointers and references
    // are not class types and pass at once. A record passes by value only if it can be copied as
    // bytes, so a SerObjRef parameter would make this false, while a pointer or reference to one
    // is fine. A method without parameters depends on its return type alone.
    static constexpr bool crosses = crossesAsBytes<R> && (crossesAsBytes<A> && ...);
};
// Since C++17 noexcept is part of a function's type, so a noexcept slot would not match the
// specialisation above. This one takes the answer from the same signature without noexcept.
template <class C, class R, class... A>
struct Slot<R (OXQ_STDCALL C::*)(A...) noexcept> : Slot<R (OXQ_STDCALL C::*)(A...)> {};

template <auto... slots>
constexpr bool allSlotsCross() {
    // Only the type of each member pointer is used and nothing is called, so pure virtual methods
    // can be listed. A slot that was forgotten in the list is not checked.
    return (Slot<decltype(slots)>::crosses && ...);
}
// Each entry names a method without its signature, which works only while the name is not
// overloaded in that interface. A changed parameter type is picked up here without editing the
// list, because the signature is taken from the declaration itself.
static_assert(
    allSlotsCross<
        &oxq::IObject::AddRef, &oxq::IObject::Release, &oxq::IObject::QueryInterface,
        &oxq::IObjectFactory::CreateInstance, &oxq::IRunnable::Run, &oxq::IServiceLocator::GetInterface,
        &oxq::ITracer::GetRecordBuffer, &oxq::ITracer::CommitRecord, &oxq::IAllocator::Alloc,
        &oxq::IAllocator::Reserved4, &oxq::IAllocator::Free, &oxq::IEnvironment::ExpandEnvironmentVars,
        &oxq::IObjectFactoryRegistry::GetObjectFactory, &oxq::IThreadPool::Init, &oxq::IThreadPool::AddTask,
        &oxq::IThreadPool::Stop, &oxq::IThreadPool::Deinit, &sm::IObjectState::Verify,
        &sm::IObjectState::Init, &sm::IUpdateDelegate::VerifyUpdate, &sm::IUpdateDelegate::HandleUpdate,
        &sm::IUpdateDelegate::RollbackUpdate, &sm::IStorageObjectState::SetStorage,
        &sm::IStorageUpdateDelegate::VerifyUpdate, &sm::IStorageUpdateDelegate::HandleUpdate,
        &sm::IStorageUpdateDelegate::RollbackUpdate, &sm::IFileStorage::GetItems,
        &hdl::IEventLogProviderConstruct::Construct, &hdl::IEventLogProvider::GetEventRecordsCount,
        &hdl::IEventLogProvider::GetEventRecordIds, &hdl::IEventLogProvider::GetEventRecords,
        &hdl::IEventLogProvider::GetEventRecordsById, &hdl::IEventLogProvider::ApproveEventRecords,
        &hdl::IEventLogProvider::GetDetectCount, &hdl::IEventLogProviderEvents::OnEventRecordAdded,
        &hdl::IEventLogProviderEvents::OnEventRecordUpdated,
        &hdl::IEventLogProviderEvents::OnEventRecordRemoved, &zd::IEventLogUpdater::SaveDetectInfo,
        &zd::IEventLogUpdater::HeuristicLearningComplete,
        &zd::IEventLogUpdater::SetHeuristicLearningPeriodBegin, &zd::IEventLogRequester::GetLearningData,
        &vx::IHeuristicStateProvider::GetHeuristicStates, &vx::IHeuristicStateProvider::GetHeuristicState,
        &zd::IHeuristicStateManager::AddHeuristicState, &zd::IHeuristicStateManager::UpdateHeuristicState,
        &zd::IHeuristicStateManager::RemoveHeuristicState, &zd::IHeuristicStateManager::RemoveHeuristicStates,
        &vx::IHeuristicStateEvents::OnHeuristicStateChanged, &zd::IInternalData::GetInternalDataVersion,
        &zd::IInternalData::GetUpdateFlags, &vx::IHeuristicInfoChangedNotifier::NotifyHeuristicInfoChanged,
        &vx::IVxProductSettings2Events::OnSetSettings, &vx::IVxProductSettings2EventsSubscription::Subscribe,
        &vx::IVxProductSettings2EventsSubscription::Unsubscribe, &ex::IExlusionRulesEvents::OnRulesReset,
        &ex::IExclusionRulesEventsSubscription::Subscribe,
        &ex::IExclusionRulesEventsSubscription::Unsubscribe, &ex::IExcluder::CheckDetect,
        &qmx::IStatisticsPolicy::IsRequested, &qmx::ITypedStatisticsSender::Reserved3,
        &qmx::ITypedStatisticsSender::SendObject, &qmx::IStatisticsSender::SendObject,
        &qmx::IStatisticsSendLog::OnObjectSent, &oxq::ISerObjDescriptorRegistry::FindDescriptor,
        &IPathTemplateResolver::ResolvePathTemplate>());

// The framework string itself may not cross by value: it has its own copy and destruction.
static_assert(!crossesAsBytes<oxq::basic_string_t<char16_t>> && !crossesAsBytes<oxq::SerObjRef>);

// The table index of a virtual function. Under the Itanium C++ ABI, which g++ follows on every
// target we build, a pointer to a virtual member holds 1 plus the function's byte offset in the
// table.
template <class C, class F>
std::ptrdiff_t slotOf(F C::*member) {
    // In this ABI a member pointer is two words: the function part and an adjustment to the object
    // pointer. The check stops the build where the layout has another size, since the copy below
    // would then read the wrong bytes.
    static_assert(sizeof(member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    // The language has no cast from a member pointer to a number, so its bytes are copied out.
    // Only the first word is used afterwards.
    std::memcpy(raw, &member, sizeof(raw));
    // A non-virtual method has its plain address here, with the low bit clear. The result -1
    // matches no expected slot, so a method that stops being virtual fails the test by name.
    if ((raw[0] & 1) == 0) return -1;  // not virtual
    // Taking off the 1 leaves the byte offset, and dividing by the pointer size gives the index.
    // With 8-byte pointers a stored 25 means (25 - 1) / 8 = 3; with 4-byte pointers the same slot
    // is stored as 13, and (13 - 1) / 4 = 3.
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(InterfaceSlotTest, EverySlotStandsAtItsPlace) {
    struct Case {
        const char* name;
        std::ptrdiff_t slot;
        // IObject takes slots 0 to 2, so the first method an interface adds stands at 3.
        // SendObject of the typed sender is at 4 because Reserved3 comes before it. The number is
        // the binary contract with the host: reordering methods in a header, or putting a new one
        // in the middle, changes what a caller reaches through the table, although all the code
        // here still compiles.
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"IObjectState::Verify", slotOf(&sm::IObjectState::Verify), 3},
        {"IObjectState::Init", slotOf(&sm::IObjectState::Init), 4},
        {"IUpdateDelegate::VerifyUpdate", slotOf(&sm::IUpdateDelegate::VerifyUpdate), 3},
        {"IUpdateDelegate::HandleUpdate", slotOf(&sm::IUpdateDelegate::HandleUpdate), 4},
        {"IUpdateDelegate::RollbackUpdate", slotOf(&sm::IUpdateDelegate::RollbackUpdate), 5},
        {"IStorageObjectState::SetStorage", slotOf(&sm::IStorageObjectState::SetStorage), 3},
        {"IStorageUpdateDelegate::VerifyUpdate", slotOf(&sm::IStorageUpdateDelegate::VerifyUpdate), 3},
        {"IStorageUpdateDelegate::HandleUpdate", slotOf(&sm::IStorageUpdateDelegate::HandleUpdate), 4},
        {"IStorageUpdateDelegate::RollbackUpdate", slotOf(&sm::IStorageUpdateDelegate::RollbackUpdate), 5},
        {"IFileStorage::GetItems", slotOf(&sm::IFileStorage::GetItems), 6},
        {"IEventLogProviderConstruct::Construct", slotOf(&hdl::IEventLogProviderConstruct::Construct), 3},
        {"IEventLogProvider::GetEventRecordsCount", slotOf(&hdl::IEventLogProvider::GetEventRecordsCount), 3},
        {"IEventLogProvider::GetEventRecordIds", slotOf(&hdl::IEventLogProvider::GetEventRecordIds), 4},
        {"IEventLogProvider::GetEventRecords", slotOf(&hdl::IEventLogProvider::GetEventRecords), 5},
        {"IEventLogProvider::GetEventRecordsById", slotOf(&hdl::IEventLogProvider::GetEventRecordsById), 6},
        {"IEventLogProvider::ApproveEventRecords", slotOf(&hdl::IEventLogProvider::ApproveEventRecords), 7},
        {"IEventLogProvider::GetDetectCount", slotOf(&hdl::IEventLogProvider::GetDetectCount), 8},
        {"IEventLogProviderEvents::OnEventRecordAdded",
         slotOf(&hdl::IEventLogProviderEvents::OnEventRecordAdded), 3},
        {"IEventLogProviderEvents::OnEventRecordUpdated",
         slotOf(&hdl::IEventLogProviderEvents::OnEventRecordUpdated), 4},
        {"IEventLogProviderEvents::OnEventRecordRemoved",
         slotOf(&hdl::IEventLogProviderEvents::OnEventRecordRemoved), 5},
        {"IEventLogUpdater::SaveDetectInfo", slotOf(&zd::IEventLogUpdater::SaveDetectInfo), 3},
        {"IEventLogUpdater::HeuristicLearningComplete",
         slotOf(&zd::IEventLogUpdater::HeuristicLearningComplete), 4},
        {"IEventLogUpdater::SetHeuristicLearningPeriodBegin",
         slotOf(&zd::IEventLogUpdater::SetHeuristicLearningPeriodBegin), 5},
        {"IEventLogRequester::GetLearningData", slotOf(&zd::IEventLogRequester::GetLearningData), 3},
        {"IHeuristicStateProvider::GetHeuristicStates",
         slotOf(&vx::IHeuristicStateProvider::GetHeuristicStates), 3},
        {"IHeuristicStateProvider::GetHeuristicState",
         slotOf(&vx::IHeuristicStateProvider::GetHeuristicState), 4},
        {"IHeuristicStateManager::AddHeuristicState", slotOf(&zd::IHeuristicStateManager::AddHeuristicState),
         3},
        {"IHeuristicStateManager::UpdateHeuristicState",
         slotOf(&zd::IHeuristicStateManager::UpdateHeuristicState), 4},
        {"IHeuristicStateManager::RemoveHeuristicState",
         slotOf(&zd::IHeuristicStateManager::RemoveHeuristicState), 5},
        {"IHeuristicStateManager::RemoveHeuristicStates",
         slotOf(&zd::IHeuristicStateManager::RemoveHeuristicStates), 6},
        {"IHeuristicStateEvents::OnHeuristicStateChanged",
         slotOf(&vx::IHeuristicStateEvents::OnHeuristicStateChanged), 3},
        {"IInternalData::GetInternalDataVersion", slotOf(&zd::IInternalData::GetInternalDataVersion), 3},
        {"IInternalData::GetUpdateFlags", slotOf(&zd::IInternalData::GetUpdateFlags), 4},
        {"IHeuristicInfoChangedNotifier::NotifyHeuristicInfoChanged",
         slotOf(&vx::IHeuristicInfoChangedNotifier::NotifyHeuristicInfoChanged), 3},
        {"IVxProductSettings2Events::OnSetSettings", slotOf(&vx::IVxProductSettings2Events::OnSetSettings),
         3},
        {"IVxProductSettings2EventsSubscription::Subscribe",
         slotOf(&vx::IVxProductSettings2EventsSubscription::Subscribe), 3},
        {"IVxProductSettings2EventsSubscription::Unsubscribe",
         slotOf(&vx::IVxProductSettings2EventsSubscription::Unsubscribe), 4},
        {"IExlusionRulesEvents::OnRulesReset", slotOf(&ex::IExlusionRulesEvents::OnRulesReset), 3},
        {"IExclusionRulesEventsSubscription::Subscribe",
         slotOf(&ex::IExclusionRulesEventsSubscription::Subscribe), 3},
        {"IExclusionRulesEventsSubscription::Unsubscribe",
         slotOf(&ex::IExclusionRulesEventsSubscription::Unsubscribe), 4},
        {"IExcluder::CheckDetect", slotOf(&ex::IExcluder::CheckDetect), 3},
        {"IExcludeManagerEventsHandler::OnRulesReset",
         slotOf(&zd::IExcludeManagerEventsHandler::OnRulesReset), 0},
        {"IStatisticsPolicy::IsRequested", slotOf(&qmx::IStatisticsPolicy::IsRequested), 3},
        {"ITypedStatisticsSender::SendObject", slotOf(&qmx::ITypedStatisticsSender::SendObject), 4},
        {"IStatisticsSender::SendObject", slotOf(&qmx::IStatisticsSender::SendObject), 3},
        {"IStatisticsSendLog::OnObjectSent", slotOf(&qmx::IStatisticsSendLog::OnObjectSent), 3},
        {"ISerObjDescriptorRegistry::FindDescriptor", slotOf(&oxq::ISerObjDescriptorRegistry::FindDescriptor),
         3},
        {"IPathTemplateResolver::ResolvePathTemplate", slotOf(&IPathTemplateResolver::ResolvePathTemplate),
         3},
        // The sinks' marker base adds no slot of its own.
        {"IVxProductSettings2Events::QueryInterface", slotOf(&vx::IVxProductSettings2Events::QueryInterface),
         2},
    };
    for (const Case& c : cases) {
        // EXPECT lets the loop go on after a mismatch, so one run names every slot that moved.
        // When a method is inserted, the ones after it in the same interface show up together,
        // each off by one.
        EXPECT_EQ(c.slot, c.expected) << c.name;
    }
}

// The host reads the mode sequence as two pointers in the settings record, begin then end.
TEST(RecordLayoutTest, ModeSequencePointersFollowTheOpaqueBytes) {
    vx::VxProductSettings2 settings;
    // The two records differ in their first and last field, 3 and 5 against 1 and 6, so the reads
    // further down can tell which record they reached and that the fields lie in the expected
    // order.
    settings.modeSettings.push_back({3, 0, 5});
    settings.modeSettings.push_back({1, 0, 6});

    // The bytes of any object may be read through unsigned char, which is what allows the record
    // to be examined by offset without using its field names.
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(&settings);
    const vx::HeuristicModeSettings* words[2];
    // The sequence starts 32 bytes into the record. Two pointers are copied from there: 8 bytes in
    // a 32-bit build and 16 in a 64-bit one. A field added or resized before the sequence would
    // move it and make the comparisons below fail.
    std::memcpy(words, bytes + 32, sizeof(words));
    EXPECT_EQ(words[0], settings.modeSettings.begin());
    EXPECT_EQ(words[1], settings.modeSettings.end());
    // The difference of the pointers counts records and not bytes: 24 bytes at 12 each are 2. The
    // second pointer is therefore one past the last record. The check is fatal because the lines
    // below read the record at index 1, which must exist.
    ASSERT_EQ(words[1] - words[0], 2);
    EXPECT_EQ(words[0][1].heurId, 1u);
    EXPECT_EQ(words[0][1].action, 6u);
    // Consecutive records are 12 bytes apart.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&words[0][1]) -
                  reinterpret_cast<const unsigned char*>(words[0]),
              12);
}

// A SerObjRef crosses as its image: the callee gets a keeper reference of its own and gives it
// back when it destroys what it took.
TEST(ByValueTest, SerObjRefImageCarriesOneKeeperReference) {
    // Any counted host object would do as the keeper. The policy is never asked anything; only its
    // reference count is watched, and it starts at 1.
    const host::Ref<host::StatisticsPolicy> keeper = host::make<host::StatisticsPolicy>();
    const int record = 7;
    // The test needs a non-null address it can recognise later, so the integer's address serves as
    // the descriptor. It is compared but never read through as a descriptor here.
    const auto* const descriptor = reinterpret_cast<const oxq::SerObjDescriptor*>(&record);
    {
        // Constructing the reference adds one for its keeper, from 1 to 2. It stays alive to the
        // end of the block, like a caller's own variable during a call.
        const oxq::SerObjRef reference{&record, descriptor, static_cast<oxq::IObject*>(keeper.get())};
        ASSERT_EQ(2u, keeper->RefCount());
        // Making the image adds the reference meant for the callee, from 2 to 3. The image is only
        // bytes and does not give that reference back itself, so it has to be taken exactly once:
        // never taking it would leave the count one too high, and taking it twice would release
        // one reference too many.
        oxq::by_value_t<oxq::SerObjRef> image = oxq::PassByValue(reference);
        EXPECT_EQ(3u, keeper->RefCount());
        EXPECT_EQ(&record, image.object);
        EXPECT_EQ(descriptor, image.descriptor);
        {
            // The callee's side: the new object adopts the reference the image carries instead of
            // adding a fourth. The inner block ends its life, just as a parameter ends with its
            // function.
            const oxq::SerObjRef taken = oxq::TakeByValue(image);
            EXPECT_EQ(3u, keeper->RefCount()) << "taking adds no reference";
            EXPECT_EQ(static_cast<oxq::IObject*>(keeper.get()), taken.keeper.get());
        }
        // Destroying the taken object gave back the callee's reference, from 3 to 2, and left the
        // caller's untouched.
        EXPECT_EQ(2u, keeper->RefCount());
        // A reference without a keeper crosses with a null pointer in its place. No count was
        // raised for it, so this image can be left without being taken.
        oxq::by_value_t<oxq::SerObjRef> unkept = oxq::PassByValue(oxq::SerObjRef{&record, descriptor, {}});
        EXPECT_EQ(nullptr, unkept.keeper);
    }
    // Only the local holder is left. A count of 1 also shows that neither image released anything
    // when it went out of scope.
    EXPECT_EQ(1u, keeper->RefCount());
}

}  // namespace
