/*
 * Restates a binary contract in C++, so that objects and records built on one side can be used on
 * the other. Strings and vectors carry the allocator their blocks come from, records are assembled
 * from them, and the interfaces pass those records mostly by reference; a few arguments go by
 * value and are destroyed by the callee. The order of members and of virtual methods is part of
 * the contract: a moved one still compiles unless a static_assert catches it, but the other side
 * then reads the wrong bytes or calls the wrong slot.
 */
#pragma once
// The boundary of zandrel.dll as a host of the platform compiler declares it for itself: the
// framework's value types in their 32-bit layout (string 32 bytes, vector 16, optional record
// with its presence byte), the records the host and the library exchange, and the interface
// tables in slot order. Nothing here comes from the library's own headers.

#include "runtime.h"

typedef unsigned char u8;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef u32 result_t;

// With __stdcall the object pointer travels on the stack like the other arguments, and the callee
// pops them all. A signature whose arguments differ in total size would leave the caller's stack
// pointer wrong after the call.
#define SLOT virtual __stdcall

// ---- the object model ----

struct IObject {
    // These three methods take slots 0 to 2 of each interface derived from IObject, so a ReservedN
    // placeholder further down stands in slot N. There is no virtual destructor, because it would
    // take a slot of its own and shift the later ones.
    SLOT u32 AddRef() = 0;
    SLOT u32 Release() = 0;
    SLOT result_t QueryInterface(u32 iid, void** object) = 0;
};

struct IAllocator : IObject {
    SLOT void* Alloc(u32 size) = 0;
    SLOT void* Reserved4(void* block, u32 size) = 0;  // never called
    SLOT result_t Free(void* block) = 0;
};

// A block for a framework value: from `allocator`, or from the process heap when it is null.
void* valueAlloc(IAllocator* allocator, u32 bytes);
// Needs the same allocator that valueAlloc was given for the block, which is why the string and
// the vector keep theirs for life.
void valueFree(IAllocator* allocator, void* block);

// ---- framework string (UTF-16): data, size, capacity, allocator, 16-byte inline buffer ----

struct String16 {
    char16_t* data;
    u32 size;
    // Counts units without the terminator: the inline buffer holds 8 units, so capacity starts at
    // 7, and a heap block is allocated one unit larger than its capacity.
    u32 capacity;
    IAllocator* allocator;
    char16_t inlineBuffer[8];

    // The zeroed inline buffer makes a new string empty and terminated at once. The string holds
    // its own reference to the allocator, since later growth and freeing go through it.
    explicit String16(IAllocator* a = nullptr) : data(inlineBuffer), size(0), capacity(7), allocator(a) {
        zeroBytes(inlineBuffer, sizeof inlineBuffer);
        if (allocator) allocator->AddRef();
    }
    String16(const char16_t* text, IAllocator* a) : String16(a) { append(text, textLength(text)); }
    // Copies the text into storage of its own. A memberwise copy would leave data pointing into
    // the other string's inline buffer or sharing its heap block.
    String16(const String16& other) : String16(other.allocator) { append(other.data, other.size); }
    String16& operator=(const String16&) = delete;
    ~String16();

    bool isInline() const { return data == inlineBuffer; }
    void append(const char16_t* units, u32 count) {
        if (size + count > capacity) {
            // At least doubles the capacity. Adding 4 units to 5 exceeds 7, so wanted is 14 and
            // the block takes (14 + 1) * 2 = 30 bytes; adding 20 to an empty string exceeds 14 as
            // well, so wanted is 20.
            u32 wanted = size + count > 2 * capacity ? size + count : 2 * capacity;
            char16_t* buffer = static_cast<char16_t*>(valueAlloc(allocator, (wanted + 1) * 2));
            copyBytes(buffer, data, size * 2);
            // Must run while data still points to the old buffer: the text has been copied out by
            // now, and isInline would give the wrong answer after the assignment below.
            if (!isInline()) valueFree(allocator, data);
            data = buffer;
            capacity = wanted;
        }
        copyBytes(data + size, units, count * 2);
        size += count;
        data[size] = 0;
    }
    bool equals(const char16_t* text) const {
        // Comparing the lengths first keeps the byte comparison inside both texts. A null text has
        // length 0 and so equals an empty string.
        return size == textLength(text) && compareBytes(data, text, size * 2) == 0;
    }
};
static_assert(sizeof(String16) == 32, "a framework string takes 32 bytes");

// A value argument that the library handed over: the callee owns it and destroys it, so the host
// counts each destruction of that argument.
struct Watch {
    const void* address = nullptr;
    int destroyed = 0;
};
void noteDestroyed(const void* value);

// ---- framework vector: begin, end, capacity end, allocator ----

template <class T>
struct Vector {
    // Elements live in [first, last) and free room in [last, capacityEnd); all three pointers are
    // null until reserve runs.
    T* first = nullptr;
    T* last = nullptr;
    T* capacityEnd = nullptr;
    IAllocator* allocator = nullptr;

    explicit Vector(IAllocator* a = nullptr) : allocator(a) {
        if (allocator) allocator->AddRef();
    }
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    // The order matters: the elements go first, then their block, and the allocator reference
    // last, because freeing the block still needs the allocator.
    ~Vector() {
        clear();
        if (first) valueFree(allocator, first);
        if (allocator) allocator->Release();
    }
    u32 size() const { return static_cast<u32>(last - first); }
    T& operator[](u32 i) const { return first[i]; }
    // Destroys each element but keeps the block. It trusts last, so whatever slot() handed out
    // must have been constructed before clear or the destructor runs.
    void clear() {
        for (T* p = first; p != last; ++p) p->~T();
        last = first;
    }
    // The host sizes its vectors once, before it fills them.
    void reserve(u32 n) {
        // The block is raw memory, so first and last both start at its beginning and size() stays
        // 0 until slot() is called.
        first = last = static_cast<T*>(valueAlloc(allocator, n * sizeof(T)));
        capacityEnd = first + n;
    }
    // The raw slot of the next element; reserve made room for it.
    void* slot() { return last++; }
};

template <class T>
struct Optional {
    // The union keeps the compiler from constructing or destroying the payload by itself. Whoever
    // fills it constructs the value in place and then sets present, which makes the destructor run
    // for it.
    union {
        T value;
    };
    bool present = false;

    Optional() {}
    ~Optional() {
        if (present) value.~T();
    }
};

// A view of elements stored elsewhere: it has no allocator and no destructor, so dropping a Range
// frees nothing.
template <class T>
struct Range {
    T* first;
    T* last;
    u32 size() const { return static_cast<u32>(last - first); }
};

// ---- the records ----

struct EventObjectInfo {
    String16 path;
    // Stored inline and without an initializer, so the bytes are indeterminate in a
    // default-initialized record until they are written.
    u8 hashSha256[32];
};
static_assert(sizeof(EventObjectInfo) == 64, "path and hash");
// 64 bytes of payload and 1 of presence make 65, rounded up to 68 by the 4-byte alignment of the
// payload.
static_assert(sizeof(Optional<EventObjectInfo>) == 68, "payload and presence byte");

struct EventRecord {
    u64 id = 0;
    u32 heurId = 0;
    Vector<u8> userId;
    Optional<EventObjectInfo> srcProcess;
    Optional<EventObjectInfo> dstProcess;
    Optional<EventObjectInfo> srcObject;
    Optional<EventObjectInfo> dstObject;
    u64 timestamp = 0;
    String16 verdictName;
    u32 count = 0;

    // Only the user id and the verdict name take the allocator here; the four optional objects
    // start absent, and each gets its allocator when its payload is constructed.
    explicit EventRecord(IAllocator* a) : userId(a), verdictName(a) {}
};
static_assert(offsetof(EventRecord, heurId) == 8, "");
static_assert(offsetof(EventRecord, userId) == 12, "");
static_assert(offsetof(EventRecord, srcProcess) == 28, "");
// Three optionals of 68 bytes precede it: 28 + 3 * 68 = 232.
static_assert(offsetof(EventRecord, dstObject) == 232, "");
// The optionals end at 232 + 68 = 300, so 4 bytes of padding come before the timestamp.
static_assert(offsetof(EventRecord, timestamp) == 304, "a 64-bit member is aligned to 8");
static_assert(offsetof(EventRecord, verdictName) == 312, "");
static_assert(offsetof(EventRecord, count) == 344, "");
// count ends at 348, and the 8-byte alignment of the 64-bit members rounds the size up to 352.
static_assert(sizeof(EventRecord) == 352, "");

struct EventLogProviderSettings {
    String16 dbPath;
    u32 reserved = 0;
};

struct DetectObjectInfo {
    String16 path;
    Vector<u8> hash;
};

struct DetectInfo {
    u32 heurId = 0;
    u32 heurSubId = 0;
    Vector<u8> userId;
    // Here the two objects come before the two processes, the reverse of EventRecord. All four
    // members share one type, so swapping them would compile and pass the asserts.
    DetectObjectInfo srcObject;
    DetectObjectInfo dstObject;
    DetectObjectInfo srcProcess;
    DetectObjectInfo dstProcess;
    String16 verdict;
    u64 timestamp = 0;
    Vector<u8> data;
};
static_assert(offsetof(DetectInfo, srcObject) == 24, "");
// Each DetectObjectInfo takes 32 + 16 = 48 bytes, so four of them after offset 24 end at 216.
static_assert(offsetof(DetectInfo, verdict) == 216, "");
static_assert(offsetof(DetectInfo, timestamp) == 248, "");
static_assert(sizeof(DetectInfo) == 272, "");

struct ExclusionRule {
    u8 valid = 0;
    // Three bytes of padding after valid put the mask at offset 4.
    u32 mask = 0;
    u32 heuristicId = 0;
    Vector<u8> userSid;
    // A third order: process and object alternate, source before target. These are plain members
    // without a presence byte, so each one exists in each rule.
    EventObjectInfo sourceProcess;
    EventObjectInfo sourceObject;
    EventObjectInfo targetProcess;
    EventObjectInfo targetObject;
};
static_assert(sizeof(ExclusionRule) == 284, "");
static_assert(offsetof(ExclusionRule, userSid) == 12, "");
static_assert(offsetof(ExclusionRule, targetObject) == 220, "");

struct ExcludeCheckInfo {
    // Has no initializer, unlike the ids in the records above, so the caller has to set it before
    // the check.
    u32 heurId;
    Vector<u8> userId;
    EventObjectInfo srcProcess;
    EventObjectInfo srcObject;
    EventObjectInfo dstProcess;
    EventObjectInfo dstObject;
};

struct HeuristicStateData {
    u32 value;
    u32 extra;
};
struct HeuristicState {
    u32 id;
    HeuristicStateData state;
};

struct HeuristicModeSettings {
    u32 heurId;
    u32 mode;
    u32 action;
};
struct VxProductSettings2 {
    u8 reserved[32] = {};
    Vector<HeuristicModeSettings> modeSettings;
};
static_assert(offsetof(VxProductSettings2, modeSettings) == 32, "");

struct UpdateFileInfo {
    String16 name;
    u8 reserved[32] = {};
};
struct UpdateCategory {
    String16 name;
    Vector<UpdateFileInfo> files;
};
struct StorageUpdateEntry {
    String16 name;
    u32 status = 0;
};
struct StorageUpdateInfo {
    String16 name;
    Vector<StorageUpdateEntry> entries;
};
struct FileStorageItem {
    String16 name;
    u64 size;
};
static_assert(sizeof(UpdateCategory) == 48 && sizeof(UpdateFileInfo) == 64, "");
static_assert(sizeof(StorageUpdateEntry) == 36 && sizeof(FileStorageItem) == 40, "");

// ---- serialization descriptors ----

struct SerObjDescriptor;

// Not derived from IObject: Construct sits in slot 0, and there is no reference counting through
// this interface.
struct SerObjDescriptorHelper {
    virtual void __stdcall Construct(void* place, const void* source) = 0;
    virtual void* __stdcall Create(const void* source, IAllocator* allocator) = 0;
    virtual void __stdcall Destroy(void* object) = 0;
    virtual void __stdcall Assign(const void* source, void* target) = 0;
    virtual bool __stdcall QueryFlag() = 0;
};

// Reaches a vector whose element type the caller does not know: the vector and its items travel as
// void pointers, and the item size is asked for at run time.
struct SerVectorHelper {
    virtual result_t __stdcall Resize(void* vector, u32 count) = 0;
    virtual result_t __stdcall GetSize(const void* vector, u32* count) = 0;
    virtual result_t __stdcall GetItem(void* vector, u32 index, void** item) = 0;
    virtual result_t __stdcall GetItemDescriptor(const SerObjDescriptor** descriptor) = 0;
    virtual result_t __stdcall GetItemSize(u32* size) = 0;
};

struct SerFieldDescriptor {
    u32 type;
    const char* name;
    u32 flags;
    u32 offset;
    u32 size;
    // The names give the word index: these are words 5 and 6 of nine, which makes 9 * 4 = 36
    // bytes.
    u32 zero5, zero6;
    const void* aux;
    u32 zero8;
};
static_assert(sizeof(SerFieldDescriptor) == 36, "");

struct SerNestedTypeInfo {
    u32 two, zero1, kind, zero3, size;
    // Points to the same kind of record, so nested types can form a chain.
    const SerNestedTypeInfo* inner;
    const SerObjDescriptor* const* descriptor;
    SerObjDescriptorHelper* helper;
};

struct SerObjDescriptor {
    u32 serId;
    const char* typeName;
    u32 size;
    // The table's first entry; the descriptor stores no count of fields next to it.
    const SerFieldDescriptor* fields;
    SerObjDescriptorHelper* helper;
};

// A record handed to a sender: passed by value, so the callee owns the copy and releases its
// keeper.
struct SerObjRef {
    const void* object;
    const SerObjDescriptor* descriptor;
    IObject* keeper;

    // Each copy takes its own keeper reference to match the release in the destructor. Declaring
    // this constructor also removes the default and aggregate forms, so code here can get a
    // SerObjRef only from an existing one.
    SerObjRef(const SerObjRef& other)
        : object(other.object), descriptor(other.descriptor), keeper(other.keeper) {
        if (keeper) keeper->AddRef();
    }
    ~SerObjRef();
};
static_assert(sizeof(SerObjRef) == 12, "");

// ---- interfaces, each in slot order ----

struct IServiceLocator : IObject {
    SLOT result_t GetInterface(u32 iid, u32 reserved, void** object) = 0;
};
struct TraceRecordHolder {
    char* buffer;
    void* tracer;
};
struct ITracer : IObject {
    SLOT result_t GetRecordBuffer(u32 level, TraceRecordHolder* holder, u32 size) = 0;
    SLOT result_t CommitRecord(char* buffer, u32 length) = 0;
};
struct IEnvironment : IObject {
    SLOT result_t ExpandEnvironmentVars(const char16_t* source, String16& destination) = 0;
};
struct IObjectFactory : IObject {
    SLOT result_t CreateInstance(IServiceLocator* locator, u32 iid, void** object) = 0;
};
struct IObjectFactoryRegistry : IObject {
    SLOT result_t Reserved3() = 0;
    SLOT result_t Reserved4() = 0;
    SLOT result_t GetObjectFactory(u32 clsid, IObjectFactory** factory) = 0;
};
struct IRunnable : IObject {
    SLOT void Run() = 0;
};
struct IThreadPool : IObject {
    SLOT result_t Init(u32 a, u32 b) = 0;
    SLOT result_t Reserved4() = 0;
    SLOT result_t Reserved5() = 0;
    SLOT result_t AddTask(IRunnable* task, u32 reserved) = 0;
    SLOT result_t Reserved7() = 0;
    SLOT result_t Reserved8() = 0;
    SLOT result_t Reserved9() = 0;
    SLOT result_t Reserved10() = 0;
    SLOT result_t Deinit() = 0;
    SLOT result_t Stop() = 0;
};

struct IFileStorage : IObject {
    SLOT result_t Reserved3() = 0;
    SLOT result_t Reserved4() = 0;
    SLOT result_t Reserved5() = 0;
    SLOT result_t GetItems(const String16& path, Vector<FileStorageItem>& files) = 0;
};
struct IObjectState : IObject {
    SLOT result_t Verify(IObject* previous) = 0;
    SLOT result_t Init() = 0;
};
struct IUpdateDelegate : IObject {
    SLOT result_t VerifyUpdate(const Vector<UpdateCategory>& categories) = 0;
    SLOT result_t HandleUpdate(const Vector<UpdateCategory>& categories) = 0;
    SLOT result_t RollbackUpdate() = 0;
};
struct IStorageUpdateDelegate : IObject {
    SLOT result_t VerifyUpdate(IFileStorage* storage, const StorageUpdateInfo& info) = 0;
    SLOT result_t HandleUpdate(IFileStorage* storage, const StorageUpdateInfo& info) = 0;
    SLOT result_t RollbackUpdate() = 0;
};
struct IEventLogProviderConstruct : IObject {
    SLOT result_t Construct(const EventLogProviderSettings* settings) = 0;
};
struct IEventLogProvider : IObject {
    SLOT result_t GetEventRecordsCount(u32 heurId, u64* count) = 0;
    // Popped by the callee: 4 bytes each for the object, heurId and the reference, and 8 each for
    // offset and count, 28 in all.
    SLOT result_t GetEventRecordIds(u32 heurId, u64 offset, u64 count, Range<u64>& ids) = 0;
    SLOT result_t GetEventRecords(u32 heurId, u64 offset, u64 count, Range<EventRecord>& records) = 0;
    SLOT result_t GetEventRecordsById(const Range<u64>& ids, Range<EventRecord>& records) = 0;
    SLOT result_t ApproveEventRecords(const Range<u64>& ids) = 0;
    SLOT result_t GetDetectCount(u32 heurId, u64* count) = 0;
};
struct IEventLogProviderEvents : IObject {
    SLOT result_t OnEventRecordAdded(const EventRecord& record) = 0;
    SLOT result_t OnEventRecordUpdated(const EventRecord& record) = 0;
    SLOT result_t OnEventRecordRemoved(u64 id, u32 heurId) = 0;
};
struct IEventLogUpdater : IObject {
    SLOT result_t SaveDetectInfo(const DetectInfo& info) = 0;
    SLOT result_t HeuristicLearningComplete(u32 heurId) = 0;
    SLOT result_t SetHeuristicLearningPeriodBegin(u32 heurId, u64 timestamp) = 0;
};
struct IHeuristicStateProvider : IObject {
    SLOT result_t GetHeuristicStates(Vector<HeuristicState>& states) = 0;
    SLOT result_t GetHeuristicState(u32 id, HeuristicState* state) = 0;
};
struct IHeuristicStateManager : IObject {
    SLOT result_t AddHeuristicState(u32 id, const HeuristicStateData& state, bool doNotify) = 0;
    SLOT result_t UpdateHeuristicState(u32 id, const HeuristicStateData& oldState,
                                       const HeuristicStateData& newState) = 0;
    SLOT result_t RemoveHeuristicState(u32 id) = 0;
    SLOT result_t RemoveHeuristicStates() = 0;
};
struct IHeuristicStateEvents : IObject {
    SLOT result_t OnHeuristicStateChanged(u32 id, const HeuristicStateData* oldState,
                                          const HeuristicStateData* newState) = 0;
};
struct IHeuristicInfoChangedNotifier : IObject {
    SLOT result_t NotifyHeuristicInfoChanged() = 0;
};
struct IExlusionRulesEvents : IObject {
    SLOT result_t OnRulesReset(const Range<ExclusionRule>& rules) = 0;
};
struct IExclusionRulesEventsSubscription : IObject {
    SLOT result_t Subscribe(IExlusionRulesEvents* sink) = 0;
    SLOT result_t Unsubscribe(IExlusionRulesEvents* sink) = 0;
};
struct IExcluder : IObject {
    // The verdict comes back through the reference, apart from the result code, so a failed check
    // can be told from a negative one.
    SLOT result_t CheckDetect(const ExcludeCheckInfo& info, bool& excluded) = 0;
};
struct IVxProductSettings2Events : IObject {
    SLOT result_t OnSetSettings(const VxProductSettings2& settings) = 0;
};
struct IVxProductSettings2EventsSubscription : IObject {
    SLOT result_t Subscribe(IVxProductSettings2Events* sink) = 0;
    SLOT result_t Unsubscribe(IVxProductSettings2Events* sink) = 0;
};
struct IStatisticsPolicy : IObject {
    // The 32 bytes of the string lie in the argument area itself. A short text has data pointing
    // into that same copy, so it must be constructed there and not moved as raw bytes.
    SLOT result_t IsRequested(String16 typeId) = 0;
};
struct ITypedStatisticsSender : IObject {
    SLOT result_t Reserved3() = 0;
    // Mixed ownership in one call: the callee destroys its SerObjRef copy, while the type id stays
    // with the caller.
    SLOT result_t SendObject(SerObjRef object, const String16& typeId) = 0;
};
struct IStatisticsSendLog : IObject {
    SLOT result_t OnObjectSent(String16 typeId) = 0;
};
struct ISerObjDescriptorRegistry : IObject {
    SLOT result_t FindDescriptor(u32 serId, const SerObjDescriptor** descriptor) = 0;
};

// Interface and class ids.
enum : u32 {
    // The fixed underlying type keeps ids above 0x7FFFFFFF unsigned, so they compare directly with
    // the u32 parameters.
    IID_Tracer = 0x6EF3329B,
    IID_Allocator = 0x9CCA5603,
    IID_Environment = 0x6DD4BCBB,
    IID_ObjectFactoryRegistry = 0x0FF1D94D,
    IID_ObjectFactory = 0x80077A33,
    IID_ThreadPool = 0x0BAD44EB,
    CLSID_ThreadPool = 0x1B494082,
    IID_Runnable = 0xE8305A5D,
    IID_EventLogProviderEvents = 0x3FC9BE08,
    IID_HeuristicStateEvents = 0xD6689598,
    IID_InfoChangedNotifier = 0x41A5431B,
    IID_ExclusionSubscription = 0x239CA8EC,
    IID_Excluder = 0xAA0350A7,
    IID_SettingsSubscription = 0xA4D72CFE,
    IID_StatisticsPolicy = 0xA791CE78,
    IID_TypedStatisticsSender = 0x2BE8AB19,
    IID_StatisticsSendLog = 0x4C28270D,
    IID_DescriptorRegistry = 0xFE7DA4E6,
    IID_ObjectState = 0xA04E6DB0,
    IID_UpdateDelegate = 0xFF89859B,
    IID_StorageUpdateDelegate = 0x08D05DD5,
    IID_EventLogProviderConstruct = 0xF6CC9EFD,
    IID_EventLogProvider = 0xF083A666,
    IID_EventLogUpdater = 0x9AFC9B14,
    IID_HeuristicStateProvider = 0x54A0F272,
    IID_HeuristicStateManager = 0x41682744,
    CLSID_Zandrel = 0x71C44E81,
};
