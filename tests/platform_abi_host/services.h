#pragma once
// The host's services, each as small as the session needs, and what they saw of the library.

#include "boundary.h"
#include "win32.h"

// ---- checks and the crash report ----

void check(bool ok, const char* what);
// The step under way, named in a crash report.
extern const char* g_step;
// Reads `bytes` at `p` only when they can be read; a probe's own faults are not crashes.
bool readable(const void* p, u32 bytes);

// ---- reference counting of the host's own objects ----

template <class I, u32 Iid>
struct Service : I {
    long refs = 1;  // the host's own reference
    u32 __stdcall AddRef() override { return __atomic_add_fetch(&refs, 1, __ATOMIC_SEQ_CST); }
    u32 __stdcall Release() override { return __atomic_sub_fetch(&refs, 1, __ATOMIC_SEQ_CST); }
    result_t __stdcall QueryInterface(u32 iid, void** object) override {
        if (iid == 0 || iid == Iid) {
            *object = static_cast<I*>(this);
            AddRef();
            return 0;
        }
        *object = nullptr;
        return 0x80000001;
    }
};

struct Lock {
    CRITICAL_SECTION section;
    Lock() { InitializeCriticalSection(&section); }
    ~Lock() { DeleteCriticalSection(&section); }
};
struct Guard {
    Lock& lock;
    explicit Guard(Lock& l) : lock(l) { EnterCriticalSection(&lock.section); }
    ~Guard() { LeaveCriticalSection(&lock.section); }
};

// ---- allocator: the process heap, with every live block on a list ----

struct HostAllocator : Service<IAllocator, IID_Allocator> {
    static const u32 MaxBlocks = 8192;
    Lock lock;
    void** blocks = nullptr;  // live blocks
    u32 live = 0;
    u32 strayFrees = 0;  // blocks given back that this allocator does not hold

    HostAllocator();
    void* __stdcall Alloc(u32 size) override;
    void* __stdcall Reserved4(void*, u32) override { return nullptr; }
    result_t __stdcall Free(void* block) override;
    bool holds(const void* block);
};

// ---- tracer: keeps every line ----

struct HostTracer : Service<ITracer, IID_Tracer> {
    Lock lock;
    char* lines = nullptr;  // "level TAB line" records, each ended by a line break
    u32 length = 0, capacity = 0;

    HostTracer();
    result_t __stdcall GetRecordBuffer(u32 level, TraceRecordHolder* holder, u32 size) override;
    result_t __stdcall CommitRecord(char* buffer, u32 length) override;
    // Whether one kept line holds every one of the given pieces.
    bool has(const char* a, const char* b = "", const char* c = "");
};

struct HostEnvironment : Service<IEnvironment, IID_Environment> {
    char16_t dataRoot[260] = {};  // no trailing separator
    result_t __stdcall ExpandEnvironmentVars(const char16_t* source, String16& destination) override;
};

// ---- object-factory registry with the thread pool ----

struct ThreadPool final : Service<IThreadPool, IID_ThreadPool> {
    Lock lock;
    HANDLE wake = nullptr;
    HANDLE thread = nullptr;
    IRunnable* queue[16] = {};
    u32 queued = 0;
    bool stopping = false;
    u32 ran = 0, stopCalls = 0, deinitCalls = 0;

    u32 __stdcall Release() override;
    result_t __stdcall Init(u32 a, u32 b) override;
    result_t __stdcall Reserved4() override { return 0x80000042; }
    result_t __stdcall Reserved5() override { return 0x80000042; }
    result_t __stdcall AddTask(IRunnable* task, u32 reserved) override;
    result_t __stdcall Reserved7() override { return 0x80000042; }
    result_t __stdcall Reserved8() override { return 0x80000042; }
    result_t __stdcall Reserved9() override { return 0x80000042; }
    result_t __stdcall Reserved10() override { return 0x80000042; }
    result_t __stdcall Deinit() override;
    result_t __stdcall Stop() override;
    void work();
};

struct PoolFactory : Service<IObjectFactory, IID_ObjectFactory> {
    u32 created = 0, destroyed = 0;
    result_t __stdcall CreateInstance(IServiceLocator* locator, u32 iid, void** object) override;
};

struct HostRegistry : Service<IObjectFactoryRegistry, IID_ObjectFactoryRegistry> {
    PoolFactory factory;
    result_t __stdcall Reserved3() override { return 0x80000042; }
    result_t __stdcall Reserved4() override { return 0x80000042; }
    result_t __stdcall GetObjectFactory(u32 clsid, IObjectFactory** factory) override;
};

// ---- listeners ----

// What the listener read of one record, in the record's 32-bit layout.
struct SeenRecord {
    int kind;  // 1 added, 2 updated, 3 removed
    u64 id;
    u32 heurId, count;
    u64 timestamp;
    bool verdictOk, srcProcessOk, dstObjectOk, userIdOk;
};

// Two main objects may call it at once (the hand-over).
struct HostListener : Service<IEventLogProviderEvents, IID_EventLogProviderEvents> {
    Lock lock;
    SeenRecord seen[16] = {};
    u32 calls = 0;
    const char16_t* verdict = nullptr;  // the verdict the next added or updated record must carry
    result_t __stdcall OnEventRecordAdded(const EventRecord& record) override;
    result_t __stdcall OnEventRecordUpdated(const EventRecord& record) override;
    result_t __stdcall OnEventRecordRemoved(u64 id, u32 heurId) override;
    void note(int kind, const EventRecord& record);
};

struct StateChange {
    u32 id;
    bool hadOld, hasNew;
    HeuristicStateData oldState, newState;
};
struct HostStateListener : Service<IHeuristicStateEvents, IID_HeuristicStateEvents> {
    StateChange changes[8] = {};
    u32 calls = 0;
    result_t __stdcall OnHeuristicStateChanged(u32 id, const HeuristicStateData* oldState,
                                               const HeuristicStateData* newState) override;
};

struct HostNotifier : Service<IHeuristicInfoChangedNotifier, IID_InfoChangedNotifier> {
    HANDLE told = nullptr;
    u32 calls = 0;
    result_t __stdcall NotifyHeuristicInfoChanged() override;
};

// ---- exclusions and settings ----

// Each holds up to two sinks: the main object's, and during a hand-over the next one's.
struct ExclusionSubscription : Service<IExclusionRulesEventsSubscription, IID_ExclusionSubscription> {
    IExlusionRulesEvents* sink = nullptr;
    IExlusionRulesEvents* later = nullptr;
    u32 subscribes = 0, unsubscribes = 0;
    result_t __stdcall Subscribe(IExlusionRulesEvents* s) override;
    result_t __stdcall Unsubscribe(IExlusionRulesEvents* s) override;
};

struct HostExcluder : Service<IExcluder, IID_Excluder> {
    u32 calls = 0;
    bool sawRecord = false;  // the saved detection's heuristic, user and source process
    result_t __stdcall CheckDetect(const ExcludeCheckInfo& info, bool& excluded) override;
};

struct SettingsSubscription : Service<IVxProductSettings2EventsSubscription, IID_SettingsSubscription> {
    IVxProductSettings2Events* sink = nullptr;
    IVxProductSettings2Events* later = nullptr;
    u32 subscribes = 0, unsubscribes = 0;
    result_t __stdcall Subscribe(IVxProductSettings2Events* s) override;
    result_t __stdcall Unsubscribe(IVxProductSettings2Events* s) override;
};

// ---- statistics ----

// A value argument's heap buffer, kept until the end so that a second free by the library
// shows: the block must still be valid then and still carry the host's mark.
struct Parked {
    void* block;
    IAllocator* allocator;
};

struct HostPolicy : Service<IStatisticsPolicy, IID_StatisticsPolicy> {
    u32 calls = 0;
    result_t __stdcall IsRequested(String16 typeId) override;
};

struct HostTypedSender : Service<ITypedStatisticsSender, IID_TypedStatisticsSender> {
    u32 calls = 0;
    result_t __stdcall Reserved3() override { return 0x80000042; }
    result_t __stdcall SendObject(SerObjRef object, const String16& typeId) override;
};

struct HostSendLog : Service<IStatisticsSendLog, IID_StatisticsSendLog> {
    u32 calls = 0;
    result_t __stdcall OnObjectSent(String16 typeId) override;
};

struct HostDescriptorRegistry : Service<ISerObjDescriptorRegistry, IID_DescriptorRegistry> {
    result_t __stdcall FindDescriptor(u32, const SerObjDescriptor** descriptor) override {
        *descriptor = nullptr;  // the library carries its own descriptors
        return 0x8000004C;
    }
};

// ---- the update storage ----

struct HostFileStorage : Service<IFileStorage, 0> {
    u64 rulesSize = 0;  // the size GetItems gives heuristics.xms
    u32 calls = 0;
    bool pathOk = false;
    result_t __stdcall Reserved3() override { return 0x80000042; }
    result_t __stdcall Reserved4() override { return 0x80000042; }
    result_t __stdcall Reserved5() override { return 0x80000042; }
    result_t __stdcall GetItems(const String16& path, Vector<FileStorageItem>& files) override;
};

// ---- the locator and everything it hands out ----

struct Host : Service<IServiceLocator, 0> {
    HostAllocator allocator;
    HostTracer tracer;
    HostEnvironment environment;
    HostRegistry registry;
    HostListener listener;
    HostStateListener states;
    HostNotifier notifier;
    ExclusionSubscription exclusions;
    HostExcluder excluder;
    SettingsSubscription settings;
    HostPolicy policy;
    HostTypedSender sender;
    HostSendLog sendLog;
    HostDescriptorRegistry descriptors;
    HostFileStorage fileStorage;

    // The value arguments the library handed over, and their parked buffers.
    Watch watches[8];
    u32 watchCount = 0;
    Parked parked[8] = {};
    u32 parkedCount = 0;
    // What the statistics sender expects of the one item.
    u32 expectedState = 0, expectedAction = 0;
    bool recordOk = false, copyOk = false;

    result_t __stdcall GetInterface(u32 iid, u32 reserved, void** object) override;
};

extern Host* g_host;
