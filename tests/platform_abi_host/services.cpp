// The host's services. Each answers as a real host would and notes what it was given; the
// checks on what the library passes by value sit in the statistics services.

#include "services.h"

// Implements the services that Host::GetInterface hands out by interface id, and records in g_host
// how the library uses them. Listeners, subscriptions and the thread pool keep counts and copies
// to be examined after the calls. The statistics services examine their by-value arguments on
// arrival: receiveTypeId parks the text's buffer under a mark, watch starts counting destructor
// runs at the argument's address, and releaseParked later verifies that the parked buffers were
// left alone. g_host must be set before the services that use it are called; only noteDestroyed
// accepts it being null.
Host* g_host = nullptr;

namespace {

const u32 Ok = 0, NotFound = 0x8000004C, InvalidArgument = 0x80000046;
// Written over the start of a parked buffer by receiveTypeId and looked for again by
// releaseParked.
const char Mark[8] = {'p', 'a', 'r', 'k', 'e', 'd', '!', '!'};

// The loop stops at the first difference or at the end of a, so equal characters there mean that
// both texts ended together.
bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The line is not zero-terminated, hence the explicit length. A null or empty piece matches, as
// textLength gives 0 for both; a piece longer than the line never enters the loop.
bool contains(const char* line, u32 length, const char* piece) {
    u32 n = textLength(piece);
    if (n == 0) return true;
    for (u32 i = 0; i + n <= length; ++i) {
        if (compareBytes(line + i, piece, n) == 0) return true;
    }
    return false;
}

}  // namespace

// ---- values ----

void* valueAlloc(IAllocator* allocator, u32 bytes) {
    // A null allocator stands for the process heap. valueFree follows the same rule, so a block
    // has to be freed with the allocator value it was allocated with.
    return allocator ? allocator->Alloc(bytes) : HeapAlloc(GetProcessHeap(), 0, bytes);
}

void valueFree(IAllocator* allocator, void* block) {
    if (allocator) {
        allocator->Free(block);
    } else {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

// The buffer goes back before the allocator reference is dropped, because freeing it may need that
// allocator. Inline text has no block to free.
String16::~String16() {
    noteDestroyed(this);
    if (!isInline()) valueFree(allocator, data);
    if (allocator) allocator->Release();
}

SerObjRef::~SerObjRef() {
    noteDestroyed(this);
    if (keeper) keeper->Release();
}

// Counts a destructor run for a watched address. Values may also be destroyed while no host is
// set, which is ignored.
void noteDestroyed(const void* value) {
    if (g_host == nullptr) return;
    for (u32 i = 0; i < g_host->watchCount; ++i) {
        if (g_host->watches[i].address == value) ++g_host->watches[i].destroyed;
    }
}

// ---- allocator ----

HostAllocator::HostAllocator() {
    blocks = static_cast<void**>(HeapAlloc(GetProcessHeap(), 0, MaxBlocks * sizeof(void*)));
}

// Each block handed out is entered in blocks, which lets Free and holds recognise it. Once
// MaxBlocks are live the call returns null, and a size of 0 still yields a distinct block of one
// byte.
void* HostAllocator::Alloc(u32 size) {
    Guard guard(lock);
    if (live == MaxBlocks) return nullptr;
    void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
    if (block) blocks[live++] = block;
    return block;
}

result_t HostAllocator::Free(void* block) {
    Guard guard(lock);
    for (u32 i = 0; i < live; ++i) {
        if (blocks[i] == block) {
            // The last entry fills the gap, as order does not matter: with three live blocks,
            // freeing index 0 moves index 2 there and leaves two.
            blocks[i] = blocks[--live];
            HeapFree(GetProcessHeap(), 0, block);
            return Ok;
        }
    }
    ++strayFrees;  // not ours, or ours and freed already: left alone
    return InvalidArgument;
}

bool HostAllocator::holds(const void* block) {
    Guard guard(lock);
    for (u32 i = 0; i < live; ++i) {
        if (blocks[i] == block) return true;
    }
    return false;
}

// ---- tracer ----

HostTracer::HostTracer() {
    capacity = 1 << 20;
    lines = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, capacity));
}

// Each lent buffer carries its size in a word in front of it.
result_t HostTracer::GetRecordBuffer(u32 level, TraceRecordHolder* holder, u32 size) {
    // The 8 extra bytes hold two words, the size and the level. The caller sees the address behind
    // them, and CommitRecord steps back two words to find them.
    u32* block = static_cast<u32*>(HeapAlloc(GetProcessHeap(), 0, size + 8));
    if (block == nullptr) return 0x80000041;
    block[0] = size;
    block[1] = level;
    char* buffer = reinterpret_cast<char*>(block + 2);
    // Level 1000 with a buffer already lent is a request to resize it. The new block inherits the
    // old level and as much text as fits both: going from 100 to 300 bytes copies 100. The old
    // block is then freed, so the caller must continue with holder->buffer.
    if (level == 1000 && holder->buffer != nullptr) {
        u32* old = reinterpret_cast<u32*>(holder->buffer) - 2;
        block[1] = old[1];
        copyBytes(buffer, holder->buffer, old[0] < size ? old[0] : size);
        HeapFree(GetProcessHeap(), 0, old);
    }
    holder->buffer = buffer;
    return Ok;
}

result_t HostTracer::CommitRecord(char* buffer, u32 n) {
    u32* block = reinterpret_cast<u32*>(buffer) - 2;
    {
        Guard guard(lock);
        // A line takes n + 5 bytes: three digits, a tab, the text and a line break. One that does
        // not fit is dropped whole, without an error.
        if (length + n + 8 < capacity) {
            u32 l = block[1];
            // Level 500 becomes "500" and a tab, so has can also match a line by its level.
            char digits[4] = {static_cast<char>('0' + l / 100 % 10), static_cast<char>('0' + l / 10 % 10),
                              static_cast<char>('0' + l % 10), '\t'};
            copyBytes(lines + length, digits, 4);
            copyBytes(lines + length + 4, buffer, n);
            length += n + 4;
            lines[length++] = '\n';
        }
    }
    // The lent buffer ends its life here whether or not the line was stored, so the caller must
    // not use it again.
    HeapFree(GetProcessHeap(), 0, block);
    return Ok;
}

// All three pieces must occur in the same line, in any order; pieces spread over several lines do
// not count.
bool HostTracer::has(const char* a, const char* b, const char* c) {
    Guard guard(lock);
    for (u32 start = 0; start < length;) {
        u32 end = start;
        while (end < length && lines[end] != '\n') ++end;
        const char* line = lines + start;
        u32 n = end - start;
        if (contains(line, n, a) && contains(line, n, b) && contains(line, n, c)) return true;
        start = end + 1;
    }
    return false;
}

// ---- environment: %DataRoot% is the host's scratch directory ----

result_t HostEnvironment::ExpandEnvironmentVars(const char16_t* source, String16& destination) {
    const char16_t name[] = u"%DataRoot%";
    const u32 nameLength = textLength(name);
    for (const char16_t* p = source; *p;) {
        if (compareBytes(p, name, nameLength * 2) == 0) {
            destination.append(dataRoot, textLength(dataRoot));
            p += nameLength;
        } else {
            // Anything else is copied unit by unit, so other %names% come out unchanged.
            destination.append(p, 1);
            ++p;
        }
    }
    return Ok;
}

// ---- thread pool ----

namespace {
DWORD __stdcall poolThread(void* pool) {
    static_cast<ThreadPool*>(pool)->work();
    return 0;
}
}  // namespace

// The pool was built by placement in a heap block, so its end takes two steps: an explicit
// destructor call, then HeapFree. Deinit comes first because the worker thread still uses the
// object. The result is returned from a local, as the members are gone by then.
u32 ThreadPool::Release() {
    u32 left = __atomic_sub_fetch(&refs, 1, __ATOMIC_SEQ_CST);
    if (left == 0) {
        Deinit();
        ++g_host->registry.factory.destroyed;
        this->~ThreadPool();
        HeapFree(GetProcessHeap(), 0, this);
    }
    return left;
}

result_t ThreadPool::Init(u32, u32) {
    // An auto-reset event, initially unset. It has to exist before the thread starts, because work
    // waits on it at once.
    wake = CreateEventW(nullptr, 0, 0, nullptr);
    thread = CreateThread(nullptr, 0, poolThread, this, 0, nullptr);
    return thread ? Ok : 0x8000004B;
}

result_t ThreadPool::AddTask(IRunnable* task, u32 reserved) {
    if (task == nullptr || reserved != 0) return InvalidArgument;
    Guard guard(lock);
    // A task that is already running has left the queue and does not count towards the 16.
    if (stopping || thread == nullptr || queued == 16) return 0x80000040;
    // This reference belongs to the queue; work releases it after Run.
    task->AddRef();
    queue[queued++] = task;
    SetEvent(wake);
    return Ok;
}

void ThreadPool::work() {
    for (;;) {
        WaitForSingleObject(wake, INFINITE);
        // Several SetEvent calls can merge into one wake-up, so the queue is emptied before
        // waiting again.
        for (;;) {
            IRunnable* task = nullptr;
            {
                Guard guard(lock);
                if (queued == 0) {
                    // stopping is looked at only when the queue is empty, which is why tasks
                    // queued before Stop still run.
                    if (stopping) return;
                    break;
                }
                task = queue[0];
                // The remaining tasks move down one place, keeping first-in, first-out order: with
                // 3 queued, 2 pointers move. The ranges overlap, which the memmove inside
                // copyBytes allows.
                copyBytes(queue, queue + 1, --queued * sizeof queue[0]);
            }
            // Run is called outside the lock, so AddTask is not held up while a task works.
            task->Run();
            task->Release();
            // Raised after Release, so a reader who sees the new count knows that the pool has let
            // go of the task.
            __atomic_add_fetch(&ran, 1, __ATOMIC_SEQ_CST);
        }
    }
}

// Waits for the tasks already queued, then for the thread.
result_t ThreadPool::Stop() {
    ++stopCalls;
    {
        Guard guard(lock);
        // Set under the lock that AddTask takes, so a task is either queued before this and still
        // run, or refused.
        stopping = true;
    }
    if (thread) {
        // Wakes a worker that sleeps on an empty queue; without it the wait below would not end.
        SetEvent(wake);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = nullptr;
    }
    return Ok;
}

result_t ThreadPool::Deinit() {
    ++deinitCalls;
    // The thread must have ended before wake is closed, since it waits on that handle. A Stop made
    // from here is counted in stopCalls too. Cleared handles leave a repeated Deinit with nothing
    // to do but count itself.
    if (thread) Stop();
    if (wake) CloseHandle(wake);
    wake = nullptr;
    return Ok;
}

result_t PoolFactory::CreateInstance(IServiceLocator*, u32 iid, void** object) {
    *object = nullptr;
    if (iid != IID_ThreadPool) return 0x80000001;
    // Memory and construction are separate steps here, matching the teardown in
    // ThreadPool::Release.
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadPool));
    if (memory == nullptr) return 0x80000041;
    *object = static_cast<IThreadPool*>(new (Place{memory}) ThreadPool);
    ++created;
    return Ok;
}

result_t HostRegistry::GetObjectFactory(u32 clsid, IObjectFactory** out) {
    *out = nullptr;
    if (clsid != CLSID_ThreadPool) return NotFound;
    // The caller receives a reference of its own. On an unknown class id, out has already been set
    // to null.
    factory.AddRef();
    *out = &factory;
    return Ok;
}

// ---- listeners ----

void HostListener::note(int kind, const EventRecord& r) {
    // Keeps the first 16 calls. Texts and bytes are compared during the call and only the outcomes
    // stored, so nothing in seen points into the caller's record.
    Guard guard(lock);
    if (calls == 16) return;
    SeenRecord& s = seen[calls++];
    s.kind = kind;
    s.id = r.id;
    s.heurId = r.heurId;
    s.count = r.count;
    s.timestamp = r.timestamp;
    // With no expected verdict set, this is false rather than a match.
    s.verdictOk = verdict != nullptr && r.verdictName.equals(verdict);
    s.srcProcessOk = r.srcProcess.present && r.srcProcess.value.path.equals(u"C:\\dir\\app.exe") &&
                     r.srcProcess.value.hashSha256[31] == 0x11;
    s.dstObjectOk = r.dstObject.present && r.dstObject.value.path.equals(u"C:\\data\\out.txt");
    s.userIdOk = r.userId.size() == 2 && r.userId[0] == 0xA1 && r.userId[1] == 0xB2;
}

result_t HostListener::OnEventRecordAdded(const EventRecord& record) {
    note(1, record);
    return Ok;
}

result_t HostListener::OnEventRecordUpdated(const EventRecord& record) {
    note(2, record);
    return Ok;
}

result_t HostListener::OnEventRecordRemoved(u64 id, u32 heurId) {
    Guard guard(lock);
    // A removal brings just the two ids, so the other fields are filled with 0 and false. Kind 3
    // follows 1 for added and 2 for updated.
    if (calls < 16) seen[calls++] = SeenRecord{3, id, heurId, 0, 0, false, false, false, false};
    return Ok;
}

result_t HostStateListener::OnHeuristicStateChanged(u32 id, const HeuristicStateData* o,
                                                    const HeuristicStateData* n) {
    // The states are copied, and hadOld and hasNew tell a null pointer from a state whose fields
    // are zero.
    if (calls < 8) {
        StateChange& c = changes[calls++];
        c.id = id;
        c.hadOld = o != nullptr;
        c.hasNew = n != nullptr;
        if (o) c.oldState = *o;
        if (n) c.newState = *n;
    }
    return Ok;
}

result_t HostNotifier::NotifyHeuristicInfoChanged() {
    ++calls;
    // Signalled after the count is raised, so a thread woken by told finds the call already
    // counted.
    SetEvent(told);
    return Ok;
}

// ---- exclusions and settings ----

result_t ExclusionSubscription::Subscribe(IExlusionRulesEvents* s) {
    ++subscribes;
    // The subscription holds a reference until Unsubscribe releases it. The first subscriber goes
    // into sink, the next into later.
    s->AddRef();
    (sink == nullptr ? sink : later) = s;
    return Ok;
}

result_t ExclusionSubscription::Unsubscribe(IExlusionRulesEvents* s) {
    ++unsubscribes;
    if (s != sink && s != later) return InvalidArgument;
    // Removing the first subscriber moves the second into its place: after A and B, removing A
    // leaves B in sink. Removing B leaves A where it was. Both ways later ends up empty.
    if (s == sink) sink = later;
    later = nullptr;
    s->Release();
    return Ok;
}

result_t HostExcluder::CheckDetect(const ExcludeCheckInfo& info, bool& excluded) {
    ++calls;
    // Overwritten by each call, so it describes the latest one. The answer is the same whatever
    // the record holds: not excluded.
    sawRecord = info.heurId == 21 && info.userId.size() == 2 && info.userId[1] == 0xB2 &&
                info.srcProcess.path.equals(u"C:\\dir\\app.exe") && info.srcProcess.hashSha256[0] == 0x11 &&
                info.dstObject.path.equals(u"C:\\data\\out.txt");
    excluded = false;
    return Ok;
}

result_t SettingsSubscription::Subscribe(IVxProductSettings2Events* s) {
    ++subscribes;
    // Same two-slot scheme as ExclusionSubscription, with a reference held for each subscriber.
    s->AddRef();
    (sink == nullptr ? sink : later) = s;
    return Ok;
}

result_t SettingsSubscription::Unsubscribe(IVxProductSettings2Events* s) {
    ++unsubscribes;
    if (s != sink && s != later) return InvalidArgument;
    if (s == sink) sink = later;
    later = nullptr;
    s->Release();
    return Ok;
}

// ---- the update storage ----

result_t HostFileStorage::GetItems(const String16& path, Vector<FileStorageItem>& files) {
    ++calls;
    // Keeps the result for the latest call; both items are returned for any path.
    pathOk = path.equals(u"/");
    // The caller's vector and its names use the caller's allocator (the process heap).
    files.reserve(2);
    new (Place{files.slot()}) FileStorageItem{String16(u"Heuristics.xms", files.allocator), rulesSize};
    new (Place{files.slot()}) FileStorageItem{String16(u"zandrel.dll", files.allocator), 4096};
    return Ok;
}

// ---- the locator ----

result_t Host::GetInterface(u32 iid, u32, void** object) {
    IObject* service = nullptr;
    switch (iid) {
        case IID_Tracer:
            service = &tracer;
            break;
        case IID_Allocator:
            service = &allocator;
            break;
        case IID_Environment:
            service = &environment;
            break;
        case IID_ObjectFactoryRegistry:
            service = &registry;
            break;
        case IID_EventLogProviderEvents:
            service = &listener;
            break;
        case IID_HeuristicStateEvents:
            service = &states;
            break;
        case IID_InfoChangedNotifier:
            service = &notifier;
            break;
        case IID_ExclusionSubscription:
            service = &exclusions;
            break;
        case IID_Excluder:
            service = &excluder;
            break;
        case IID_SettingsSubscription:
            service = &settings;
            break;
        case IID_StatisticsPolicy:
            service = &policy;
            break;
        case IID_TypedStatisticsSender:
            service = &sender;
            break;
        case IID_StatisticsSendLog:
            service = &sendLog;
            break;
        case IID_DescriptorRegistry:
            service = &descriptors;
            break;
        default:
            break;  // no path-template resolver, no untyped sender
    }
    *object = service;
    if (service == nullptr) return NotFound;
    service->AddRef();
    return Ok;
}

// ---- what the library passes by value ----

namespace {

const u32 StatisticsId = 0xDC9472E3;

// Prints the argument area as words, and, when its first word is the address of a readable
// string, that string: the sign of a caller that passed its copy's address instead.
void describeArgument(const char* who, const void* area, u32 bytes) {
    Line line;
    line.text("  ").text(who).text(": argument area at ").hex(reinterpret_cast<u32>(area)).text(":");
    if (readable(area, bytes)) {
        const u32* words = static_cast<const u32*>(area);
        for (u32 i = 0; i < bytes / 4; ++i) line.text(" ").hex(words[i]);
    } else {
        line.text(" unreadable");
    }
    line.write();
    // The first word is followed only if it can be read, and the string it may lead to is tested
    // in turn before its fields are used.
    const String16* pointed = readable(area, 4) ? *static_cast<String16* const*>(area) : nullptr;
    // The size limit is tested before the text, so a stray number does not turn into a long read
    // and the line stays short.
    if (readable(pointed, sizeof(String16)) && pointed->size < 64 &&
        readable(pointed->data, pointed->size * 2)) {
        Line()
            .text("  ")
            .text(who)
            .text(": its first word points at a string that reads '")
            .text16(pointed->data, pointed->size)
            .text("': the caller passed its copy's address")
            .write();
    }
}

// Readability is tested first, so that HeapValidate is not asked about an unmapped address.
bool heapBlock(const void* p) {
    return readable(p, 2) && HeapValidate(GetProcessHeap(), 0, p);
}

void watch(const void* argument) {
    // An earlier argument at the same place has gone with its call.
    for (u32 i = 0; i < g_host->watchCount; ++i) {
        // Clearing the old entry keeps its count as it was; otherwise noteDestroyed would raise
        // both entries for one destructor run.
        if (g_host->watches[i].address == argument) g_host->watches[i].address = nullptr;
    }
    if (g_host->watchCount < 8) g_host->watches[g_host->watchCount++] = Watch{argument, 0};
}

// Checks a type-id text that the library passed by value and takes it over: a buffer of its
// own goes to the parked list, bytes that are no string of their own are not freed at all.
void receiveTypeId(String16& arg, const char* who) {
    // Later steps trust the fields only if this holds. Readability leads the chain, so nothing is
    // read from an argument that is not there.
    bool shaped = readable(&arg, sizeof arg) && arg.size <= arg.capacity && arg.capacity >= 7 &&
                  (arg.allocator == nullptr || arg.allocator == &g_host->allocator);
    // Two forms are accepted: inline with a capacity of exactly 7, or a larger buffer that is a
    // live block of the host's allocator or, without an allocator, of the process heap.
    bool ownsBuffer =
        shaped && (arg.isInline() ? arg.capacity == 7
                                  : arg.capacity > 7 && (arg.allocator ? g_host->allocator.holds(arg.data)
                                                                       : heapBlock(arg.data)));
    // The terminator is part of the test: for the expected 10 units, 22 bytes have to be readable
    // and the unit at index 10 must be 0.
    bool intact = ownsBuffer && readable(arg.data, (arg.size + 1) * 2) && arg.equals(u"0xdc9472e3") &&
                  arg.data[arg.size] == 0;
    check(intact, who);
    if (!intact) {
        describeArgument(who, &arg, sizeof arg);
        if (shaped && !ownsBuffer) {
            Line()
                .text("  ")
                .text(who)
                .text(": its data pointer ")
                .hex(reinterpret_cast<u32>(arg.data))
                .text(" is neither its own inline buffer nor a heap block")
                .write();
        }
    }
    if (!ownsBuffer) {
        // Not a string of the host's: nothing of it is freed or released.
        arg.data = arg.inlineBuffer;
        // Empty inline form: ~String16 then skips valueFree, and the null allocator skips Release.
        arg.size = 0;
        arg.capacity = 7;
        arg.allocator = nullptr;
    } else if (!arg.isInline() && g_host->parkedCount < 8) {
        // The buffer is kept instead of freed, so that a later free or write by somebody else
        // shows up in releaseParked. Once 8 are parked, a further string keeps its buffer and its
        // destructor frees it.
        copyBytes(arg.data, Mark,
                  sizeof Mark < (arg.capacity + 1) * 2 ? sizeof Mark : (arg.capacity + 1) * 2);
        g_host->parked[g_host->parkedCount++] = Parked{arg.data, arg.allocator};
        // A second reference, for the parked entry. The string's own is released by its
        // destructor, this one by releaseParked.
        if (arg.allocator) arg.allocator->AddRef();
        arg.data = arg.inlineBuffer;
        arg.size = 0;
        arg.capacity = 7;
    }
    watch(&arg);
}

// The field list has no count; an entry whose flags are 0xFFFFFFFF ends it. An unknown name gives
// null.
const SerFieldDescriptor* field(const SerObjDescriptor* d, const char* name) {
    for (const SerFieldDescriptor* f = d->fields; f->flags != 0xFFFFFFFF; ++f) {
        if (sameText(f->name, name)) return f;
    }
    return nullptr;
}

// The descriptor of a nested record field (embedded or optional).
const SerObjDescriptor* nested(const SerFieldDescriptor* f) {
    // Valid only for fields whose aux is a SerNestedTypeInfo. Its descriptor member is the address
    // of a pointer, hence the extra dereference.
    return *static_cast<const SerNestedTypeInfo*>(f->aux)->descriptor;
}

// A file of a statistics item, read through the ObjectInfo descriptor.
struct File {
    const String16* filename;
    const String16* path;
    const u8* hash;
};
File readFile(const u8* info, const SerObjDescriptor* objectInfo) {
    // Offsets come from the descriptor by field name, so a wrong offset there shows up as wrong
    // text or hash bytes in readStatistics. The result points into the item and lasts no longer
    // than it does.
    return File{reinterpret_cast<const String16*>(info + field(objectInfo, "filename")->offset),
                reinterpret_cast<const String16*>(info + field(objectInfo, "path")->offset),
                info + field(objectInfo, "hashSha256")->offset};
}

u32 number(const u8* item, const SerObjDescriptor* d, const char* name) {
    return *reinterpret_cast<const u32*>(item + field(d, name)->offset);
}

// Reads the sent Statistics record only through its descriptors, as a serializer would.
bool readStatistics(const void* record, const SerObjDescriptor* d, u32* items) {
    const SerFieldDescriptor* f = field(d, "statisticItems");
    // Type name, size and field flags are compared before aux is used as a vector helper, since
    // the cast is right for that kind of field alone.
    if (!sameText(d->typeName, "qmx.stat.vx.heuristics.excludes.Statistics") || d->size != 16 ||
        f == nullptr || f->flags != 0x12000 || f->aux == nullptr)
        return false;
    SerVectorHelper* vectors = static_cast<SerVectorHelper*>(const_cast<void*>(f->aux));
    void* vector = static_cast<u8*>(const_cast<void*>(record)) + f->offset;
    const SerObjDescriptor* itemType = nullptr;
    void* item = nullptr;
    // The chain stops at the first mismatch, so the item is fetched only once exactly one item of
    // the expected type and size is confirmed. The count is left in items for the caller's copy
    // check.
    if (vectors->GetSize(vector, items) != 0 || *items != 1 || vectors->GetItemDescriptor(&itemType) != 0 ||
        itemType->serId != 0x5969A150 || itemType->size != 432 || vectors->GetItem(vector, 0, &item) != 0)
        return false;
    const u8* it = static_cast<const u8*>(item);
    const SerFieldDescriptor* sp = field(itemType, "sourceProcess");
    const SerFieldDescriptor* tp = field(itemType, "targetProcess");
    const SerFieldDescriptor* to = field(itemType, "targetObject");
    const SerObjDescriptor* processInfo = nested(sp);
    const SerFieldDescriptor* image = field(processInfo, "imageInfo");
    const SerObjDescriptor* objectInfo = nested(image);
    const u32 payload = static_cast<const SerNestedTypeInfo*>(sp->aux)->size;  // the presence byte follows it
    // Offsets add up through the nesting: the item, then sourceProcess within it, then imageInfo
    // within that.
    File source = readFile(it + sp->offset + image->offset, objectInfo);
    File target = readFile(it + to->offset, nested(to));
    bool hashOk = true;
    for (u32 i = 0; i < 32; ++i) hashOk = hashOk && target.hash[i] == 0x22;
    // The expected item has a source process, no target process, and a target object with an empty
    // file name and a hash of 0x22 bytes. State and action are compared with the values set in the
    // host.
    return number(it, itemType, "heuristicId") == 21 &&
           number(it, itemType, "heuristicState") == g_host->expectedState &&
           number(it, itemType, "heuristicAction") == g_host->expectedAction &&
           number(it, itemType, "accountType") == 1 && sp->flags == 0x25 && it[sp->offset + payload] == 1 &&
           source.filename->equals(u"app.exe") && source.path->equals(u"C:\\dir\\") &&
           it[tp->offset + payload] == 0 && it[to->offset + payload] == 1 && target.filename->size == 0 &&
           hashOk;
}

}  // namespace

result_t HostPolicy::IsRequested(String16 typeId) {
    ++calls;
    // Runs on the parameter itself, not a copy, because the place and ownership of the passed
    // object are what is being checked.
    receiveTypeId(typeId,
                  "statistics policy: the type-id text passed by value reads \"0xdc9472e3\" where it lies");
    return Ok;
}

result_t HostSendLog::OnObjectSent(String16 typeId) {
    ++calls;
    receiveTypeId(typeId, "send log: the type-id text passed by value reads \"0xdc9472e3\" where it lies");
    return Ok;
}

result_t HostTypedSender::SendObject(SerObjRef object, const String16& typeId) {
    ++calls;
    // Tested from the outside in: the reference, then its descriptor, then the descriptor's id, so
    // each read relies on the one before.
    bool named = readable(&object, sizeof object) && readable(object.descriptor, sizeof(SerObjDescriptor)) &&
                 object.descriptor->serId == StatisticsId && object.keeper == nullptr;
    check(named,
          "typed sender: the record reference passed by value (12 bytes) names the Statistics descriptor, no "
          "keeper");
    if (!named) {
        describeArgument("typed sender", &object, sizeof object);
        object.keeper = nullptr;  // not a reference of the host's: nothing to release
    }
    check(readable(&typeId, sizeof typeId) && readable(typeId.data, 22) && typeId.equals(u"0xdc9472e3"),
          "typed sender: the type-id text by reference reads \"0xdc9472e3\"");
    // 16 bytes is the record size that readStatistics expects of the descriptor.
    if (named && readable(object.object, 16)) {
        u32 items = 0;
        g_host->recordOk = readStatistics(object.object, object.descriptor, &items);
        // A host that keeps the record past the call copies it with the type's helper.
        void* copy = object.descriptor->helper->Create(object.object, &g_host->allocator);
        u32 copied = 0;
        if (copy) {
            const SerFieldDescriptor* f = field(object.descriptor, "statisticItems");
            static_cast<SerVectorHelper*>(const_cast<void*>(f->aux))
                ->GetSize(static_cast<u8*>(copy) + f->offset, &copied);
            // Destroy ends the copied record, and its block is then returned to the host's
            // allocator as a separate step.
            object.descriptor->helper->Destroy(copy);
            g_host->allocator.Free(copy);
        }
        // Both a failed Create and a copy with a different number of items make this false; copied
        // starts at 0 for the case that GetSize does not set it.
        g_host->copyOk = copy != nullptr && copied == items;
    }
    // From here on, destructor runs at the address of this reference are counted, starting from 0.
    watch(&object);
    return Ok;
}

// Each parked buffer must still be a live block with the host's mark: nobody freed it since.
bool releaseParked() {
    bool ok = true;
    for (u32 i = 0; i < g_host->parkedCount; ++i) {
        Parked& p = g_host->parked[i];
        // Liveness is settled before the mark is compared, so a block that has been freed is not
        // read.
        bool live = p.allocator ? g_host->allocator.holds(p.block) : heapBlock(p.block);
        ok = ok && live && compareBytes(p.block, Mark, sizeof Mark) == 0;
        // A block that somebody else has freed is not freed again; it only makes the result false.
        if (live) valueFree(p.allocator, p.block);
        // Drops the reference that receiveTypeId took for this entry, after the block has gone
        // back through the allocator.
        if (p.allocator) p.allocator->Release();
    }
    // Empties the list, so the next round can park 8 buffers again and no block is released twice.
    g_host->parkedCount = 0;
    return ok;
}
