// A host of the platform compiler's ABI: it loads zandrel.dll, reaches its exports by ordinal
// and drives one session through the library's interfaces with its own services, then an
// update's hand-over to a copy of the library. Every check prints its outcome; the exit code is
// the number of failed checks (2 more on a crash).
//
//   platform_abi_host.exe PATH-OF-zandrel.dll

#include "services.h"

// Answers whether the value arguments' buffers in Host::parked were left alone by the library.
// hostMain asks this before it compares the allocator's live count with 0, and that order matters,
// as the parked buffers are held back until the end.
bool releaseParked();

// Set before each phase and read by onFault, so a new phase needs its own assignment or a crash in
// it is reported under the previous name. It points at string literals here, which stay valid for
// a fault on whichever thread.
const char* g_step = "start";

namespace oxq {
// The Microsoft decoration encodes the return type with its namespace and whether it is a struct
// or a class. Declaring this as a class, or outside oxq, would give GetTracer another decorated
// name and fail the export check in hostMain.
struct ITracer;
}
// Declared as the library declares its export: the platform compiler's decoration of this
// function is the name under which a host imports GetTracer.
oxq::ITracer* GetTracer() {
    // No tracer comes back: the pointer is the function's own decorated name, dressed as the
    // declared return type. hostMain casts it back to const char* and hands it to GetProcAddress;
    // it must not be used as an object.
    return reinterpret_cast<oxq::ITracer*>(const_cast<char*>(__FUNCDNAME__));
}

namespace {

// Plain counters, so checks belong on the main thread. The saver thread makes none: it collects
// its results in Saver and runHandOver checks them after the thread has ended.
u32 g_checks = 0, g_failed = 0;
// A count, not a flag, so that probes on two threads may overlap. While it is above zero, onFault
// passes faults on to the next handler.
volatile long g_probing = 0;

// GetProcAddress gives an untyped pointer, so these three types are what fixes the calling
// convention and arguments of ordinals 1, 2 and 3.
typedef ITracer*(__cdecl* GetTracerFn)();
typedef result_t(__cdecl* CanUnloadModuleFn)();
typedef result_t(__cdecl* GetObjectFactoryFn)(IServiceLocator*, u32, IObjectFactory**);

void summary() {
    Line().text("platform ABI host: ").dec(g_checks).text(" checks, ").dec(g_failed).text(" failed").write();
}

// A fault in the library or in a callback ends the run with what was seen so far.
long __stdcall onFault(EXCEPTION_POINTERS* e) {
    // Returning 0 lets the search for a handler go on. Only codes whose top digit is C are taken
    // as crashes: the access violation 0xC0000005 is, while a breakpoint (0x80000003) or a C++
    // exception of the Microsoft runtime (0xE06D7363) passes through.
    if (g_probing || (e->record->code & 0xF0000000u) != 0xC0000000u) return 0;  // not ours to judge
    Line()
        .text("CRASH: exception ")
        .hex(e->record->code)
        .text(" at ")
        .hex(reinterpret_cast<u32>(e->record->address))
        .text(" during: ")
        .text(g_step)
        .write();
    summary();
    // ExitProcess does not return, so the faulting code is never resumed. With 3 failed checks so
    // far the exit code is 5.
    ExitProcess(g_failed + 2);
}

// Reads the 32-bit stack register. With __stdcall the callee pops the arguments, so two readings
// in one frame, around a call, differ if the callee popped another number of bytes than the caller
// expected.
u32 stackPointer() {
    u32 sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
}

// Gives a borrowed pointer: the reference from QueryInterface is dropped at once, so the result is
// valid only while the caller still holds `object`, and it must not be released. This keeps the
// reference counts simple enough for the last Release to be checked against 0. An interface the
// object refuses gives null. The cast from void* needs the interface to begin with IObject's
// methods.
template <class I>
I* as(IObject* object, u32 iid) {
    void* itf = nullptr;
    if (object->QueryInterface(iid, &itf) != 0 || itf == nullptr) return nullptr;
    static_cast<IObject*>(itf)->Release();
    return static_cast<I*>(itf);
}

// Room is reserved first, then each element is constructed in the place slot() gives. The other
// vectors of the session are filled by the same pattern.
void bytes(Vector<u8>& v, const u8* data, u32 n) {
    v.reserve(n);
    for (u32 i = 0; i < n; ++i) new (Place{v.slot()}) u8(data[i]);
}

// Used for the 32-byte hash of the source process; runSession later looks for the same 0x11 in the
// record it reads back.
void fill(Vector<u8>& v, u8 value, u32 n) {
    v.reserve(n);
    for (u32 i = 0; i < n; ++i) new (Place{v.slot()}) u8(value);
}

// With the size set to 0 first, append starts at the beginning and the text replaces what was
// there instead of following it.
void assign(String16& s, const char16_t* text) {
    s.size = 0;
    s.append(text, textLength(text));
}

// Builds a detection from fixed paths and the few values that vary. `d` is expected to be freshly
// constructed. The second user byte (0xB2, 0xC3, 0xD4) differs between the session's records. The
// paths, the hash and that byte are repeated in the checks and in the exclusion rule of
// runSession, so they have to change together.
void detection(DetectInfo& d, u32 heurId, const char16_t* verdict, u64 timestamp, u8 user) {
    const u8 userId[] = {0xA1, user};
    const u8 data[] = {1, 2, 3};
    d.heurId = heurId;
    d.heurSubId = 1;
    bytes(d.userId, userId, 2);
    assign(d.srcObject.path, u"C:\\data\\in.txt");
    assign(d.dstObject.path, u"C:\\data\\out.txt");
    assign(d.srcProcess.path, u"C:\\dir\\app.exe");
    fill(d.srcProcess.hash, 0x11, 32);
    assign(d.dstProcess.path, u"C:\\dir\\dst.exe");
    assign(d.verdict, verdict);
    d.timestamp = timestamp;
    bytes(d.data, data, 3);
}

// A Windows path for LoadLibraryW: a POSIX path is taken as lying under Z:, as Wine maps it.
void libraryPath(wchar_t* out, u32 room) {
    // The command line still begins with the program's name, quoted or not, and this skips it
    // together with the spaces behind it.
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) {
        }
        if (*p) ++p;
    } else {
        while (*p && *p != L' ') ++p;
    }
    while (*p == L' ') ++p;
    u32 n = 0;
    if (*p == L'/') out[n++] = L'Z', out[n++] = L':';
    for (; *p && *p != L'"' && n + 1 < room; ++p) out[n++] = *p == L'/' ? L'\\' : *p;
    out[n] = 0;
}

// Adds no separator: either `a` ends in one or `b` begins with one. The sizes are in bytes, two
// for each character, and the + 1 brings the terminator of `b` along. The caller must provide room
// for both texts.
void joinPath(char16_t* out, const char16_t* a, const char16_t* b) {
    u32 n = textLength(a);
    copyBytes(out, a, n * 2);
    copyBytes(out + n, b, (textLength(b) + 1) * 2);
}

// The three are the arguments of IsRequested, SendObject and OnObjectSent. In the Microsoft ABI
// the callee destroys an argument passed by value, and here the callee is the host. A count of 0
// would mean it was never destroyed, 2 that it was destroyed twice.
bool allWatchesDestroyedOnce() {
    bool ok = g_host->watchCount == 3;  // policy, sender, send log
    for (u32 i = 0; i < g_host->watchCount; ++i) ok = ok && g_host->watches[i].destroyed == 1;
    if (!ok) {
        Line line;
        line.text("  destructions of each value argument:");
        for (u32 i = 0; i < g_host->watchCount; ++i) line.text(" ").dec(g_host->watches[i].destroyed);
        line.write();
    }
    return ok;
}

// The library's main object through its interfaces; released before the end checks.
void runSession(IObject* object) {
    Host& h = *g_host;
    // Vectors that are handed to the library are built on the host's allocator, so their blocks
    // take part in the live count that must be 0 at the end.
    IAllocator* const a = &h.allocator;

    g_step = "Construct, Verify, Init";
    EventLogProviderSettings settings;  // the default directory, under %DataRoot%
    check(as<IEventLogProviderConstruct>(object, IID_EventLogProviderConstruct)->Construct(&settings) == 0,
          "Construct with the default directory answers 0");
    IObjectState* state = as<IObjectState>(object, IID_ObjectState);
    // Null means that there is no earlier main object to take over from; runHandOver passes one.
    // Init is called only when Verify answered 0.
    check(state->Verify(nullptr) == 0 && state->Init() == 0, "Verify and Init answer 0");
    // The two pieces must stand in one line, and what lies between them is left open, since the
    // text after 0x is not fixed.
    check(h.tracer.has("zd\tzd::Zandrel::Verify\t0x", ", end"),
          "the tracer kept the library's lines (Verify's end)");
    // The later steps call the library through these two sinks, so they depend on Verify having
    // subscribed them.
    check(h.exclusions.sink != nullptr && h.settings.sink != nullptr && h.registry.factory.created == 1,
          "Verify subscribed both sinks and created a thread pool through the registry");

    // Both pointers are borrowed from `object`, as are the others made by as(), and end with it.
    IEventLogUpdater* updater = as<IEventLogUpdater>(object, IID_EventLogUpdater);
    IEventLogProvider* provider = as<IEventLogProvider>(object, IID_EventLogProvider);

    g_step = "a save and a repeat";
    {
        // The listener compares verdicts while a save is running, so its expected verdict is set
        // before the call. The second save changes only the time stamp, which makes it a repeat of
        // the first; the third has another heuristic, user and verdict and so becomes a record of
        // its own.
        DetectInfo d;
        detection(d, 21, u"Trojan.Win32", 1000, 0xB2);
        h.listener.verdict = u"Trojan.Win32";
        result_t first = updater->SaveDetectInfo(d);
        d.timestamp = 2000;
        result_t repeat = updater->SaveDetectInfo(d);
        DetectInfo other;
        detection(other, 22, u"W", 1500, 0xC3);
        h.listener.verdict = u"W";
        result_t third = updater->SaveDetectInfo(other);
        check(first == 0 && repeat == 0 && third == 0, "three saves answer 0");
    }
    const SeenRecord* seen = h.listener.seen;
    // The slots of `seen` follow the order of the calls: 0 the first save, 1 its repeat, 2 the
    // second detection and, after the approval further down, 3 the removal.
    check(h.listener.calls == 3 && seen[0].kind == 1 && seen[0].heurId == 21 && seen[0].count == 1 &&
              seen[0].timestamp == 1000 && seen[0].verdictOk && seen[0].srcProcessOk && seen[0].dstObjectOk &&
              seen[0].userIdOk,
          "the listener read the added record in its 32-bit layout");
    check(seen[1].kind == 2 && seen[1].id == seen[0].id && seen[1].count == 2 && seen[1].timestamp == 2000,
          "the repeat was heard as an update of the same record, count 2");
    // The library chooses the ids, so the steps below use the ones the listener was given.
    const u64 first = seen[0].id, second = seen[2].id;
    check(seen[2].kind == 1 && seen[2].heurId == 22 && seen[2].verdictOk && second != first,
          "the second detection was heard as a new record");

    g_step = "a page and a by-id read";
    {
        // The library writes into records that already exist, hence five constructed ones. Only
        // two records are in the log, so the call has to narrow `page` from 5 to 2. The repeat
        // moved the first record's time stamp to 2000, so the second, at 1500, comes before it.
        Vector<EventRecord> slots(a);
        slots.reserve(5);
        for (u32 i = 0; i < 5; ++i) new (Place{slots.slot()}) EventRecord(a);
        Range<EventRecord> page{slots.first, slots.last};
        result_t r = provider->GetEventRecords(0, 0, 5, page);
        // Oldest first by the time stamp of the last detection.
        check(r == 0 && page.size() == 2 && page.first[0].id == second &&
                  page.first[0].verdictName.equals(u"W") && page.first[1].id == first &&
                  page.first[1].count == 2 && page.first[1].timestamp == 2000 &&
                  page.first[1].verdictName.equals(u"Trojan.Win32") && page.first[1].srcProcess.present &&
                  page.first[1].srcProcess.value.path.equals(u"C:\\dir\\app.exe") &&
                  page.first[1].srcProcess.value.hashSha256[0] == 0x11 && page.first[1].dstObject.present &&
                  page.first[1].dstObject.value.path.equals(u"C:\\data\\out.txt") &&
                  page.first[1].userId.size() == 2 && page.first[1].userId[1] == 0xB2,
              "a page of records read in their 32-bit layout");
        u64 wanted[] = {first};
        Range<u64> ids{wanted, wanted + 1};
        // Starts behind the two records the page read filled. Three places are offered for one id,
        // and the range must come back with size 1.
        Range<EventRecord> byId{slots.first + 2, slots.last};
        r = provider->GetEventRecordsById(ids, byId);
        check(r == 0 && byId.size() == 1 && byId.first[0].id == first && byId.first[0].count == 2 &&
                  byId.first[0].verdictName.equals(u"Trojan.Win32"),
              "a by-id read of one record");
    }

    g_step = "an approval";
    {
        u64 approve[] = {second};
        Range<u64> ids{approve, approve + 1};
        // Starts at a value that cannot be right, so a call that answers 0 without writing the
        // count fails the check. Of the two records only the first is left, hence 1.
        u64 count = 99;
        result_t r = provider->ApproveEventRecords(ids);
        check(r == 0 && provider->GetEventRecordsCount(0, &count) == 0 && count == 1 &&
                  h.listener.calls == 4 && seen[3].kind == 3 && seen[3].id == second && seen[3].heurId == 22,
              "an approval removes the record and the listener hears of it");
    }

    g_step = "a state change";
    {
        IHeuristicStateManager* states = as<IHeuristicStateManager>(object, IID_HeuristicStateManager);
        // The first number is the value, the second the extra. The update passes the old state
        // along with the new one, and the listener must hear both: 5 before and 6 with extra 1
        // after.
        const HeuristicStateData added{5, 0}, changed{6, 1};
        result_t r1 = states->AddHeuristicState(21, added, true);
        result_t r2 = states->UpdateHeuristicState(21, added, changed);
        const StateChange* c = h.states.changes;
        check(r1 == 0 && r2 == 0 && h.states.calls == 2 && c[0].id == 21 && !c[0].hadOld &&
                  c[0].newState.value == 5 && c[1].hadOld && c[1].oldState.value == 5 &&
                  c[1].newState.value == 6 && c[1].newState.extra == 1,
              "a state added and changed, and the state listener heard both");
        Vector<HeuristicState> all(a);
        check(as<IHeuristicStateProvider>(object, IID_HeuristicStateProvider)->GetHeuristicStates(all) == 0 &&
                  all.size() == 1 && all[0].id == 21 && all[0].state.value == 6,
              "the states read back into the host's vector");
        // The state now held for heuristic 21, which the statistics item sent after the rules
        // reset has to carry.
        h.expectedState = 6;
    }

    g_step = "a settings delivery";
    {
        // Two entries share heuristic 21 and the first one counts, so the action expected in the
        // statistics is 9; a library that kept the later duplicate would send 10.
        VxProductSettings2 delivered;
        delivered.modeSettings.reserve(3);
        new (Place{delivered.modeSettings.slot()}) HeuristicModeSettings{21, 0x77, 9};
        new (Place{delivered.modeSettings.slot()})
            HeuristicModeSettings{21, 0, 10};  // a later duplicate: dropped
        new (Place{delivered.modeSettings.slot()}) HeuristicModeSettings{30, 0, 4};
        check(h.settings.sink->OnSetSettings(delivered) == 0, "a settings delivery answers 0");
        h.expectedAction = 9;
    }

    g_step = "an update verification";
    {
        IStorageUpdateDelegate* updates = as<IStorageUpdateDelegate>(object, IID_StorageUpdateDelegate);
        StorageUpdateInfo info;
        assign(info.name, u"update");
        info.entries.reserve(1);
        StorageUpdateEntry* entry = new (Place{info.entries.slot()}) StorageUpdateEntry;
        assign(entry->name, u"heuristics.xms");
        entry->status = 1;
        // GetItems reports this size for the rule file: 0 must be refused, 100 accepted. One
        // GetItems call for each verification makes the 2 calls checked below.
        h.fileStorage.rulesSize = 0;
        result_t refused = updates->VerifyUpdate(&h.fileStorage, info);
        h.fileStorage.rulesSize = 100;
        result_t accepted = updates->VerifyUpdate(&h.fileStorage, info);
        check(refused == 0x80000069 && h.tracer.has("File 'heuristics.xms' is empty") && accepted == 0 &&
                  h.fileStorage.calls == 2 && h.fileStorage.pathOk,
              "an update storage with an empty rule file is refused, one without is verified");

        Vector<UpdateCategory> categories(a);
        categories.reserve(1);
        UpdateCategory* vx2 =
            new (Place{categories.slot()}) UpdateCategory{String16(u"VX2", a), Vector<UpdateFileInfo>(a)};
        vx2->files.reserve(1);
        new (Place{vx2->files.slot()}) UpdateFileInfo{String16(u"heuristics.xms", a)};
        // The notification comes from the pool's thread, so HandleUpdate may return before it.
        // Waiting on the event, for at most ten seconds, comes before the call count is read.
        check(as<IUpdateDelegate>(object, IID_UpdateDelegate)->HandleUpdate(categories) == 0 &&
                  WaitForSingleObject(h.notifier.told, 10000) == 0 && h.notifier.calls == 1,
              "a handled rule-file update has the pool run the notification task");
    }

    g_step = "a rules reset with its statistics";
    {
        const u8 localSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
        Vector<ExclusionRule> rules(a);
        rules.reserve(2);
        // This rule names the same heuristic and source process path as the record still in the
        // log. The state and action set in the steps above belong to heuristic 21 too, so this
        // step cannot be moved ahead of them.
        ExclusionRule* rule = new (Place{rules.slot()}) ExclusionRule;
        rule->valid = 1;
        rule->mask = 0x1 | 0x2 | 0x4 | 0x200;  // heuristic, user, source process path, target object hash
        rule->heuristicId = 21;
        bytes(rule->userSid, localSystem, sizeof localSystem);
        assign(rule->sourceProcess.path, u"C:\\dir\\app.exe");
        memset(rule->targetObject.hashSha256, 0x22, 32);
        ExclusionRule* invalid = new (Place{rules.slot()}) ExclusionRule;  // yields no item
        invalid->mask = 0x1;
        Range<ExclusionRule> range{rules.first, rules.last};
        // Both readings enclose nothing but the call, so a difference can only come from it.
        const u32 before = stackPointer();
        result_t r = h.exclusions.sink->OnRulesReset(range);
        const u32 after = stackPointer();
        // One call is expected because the approval has removed the second record and only one of
        // the two rules is valid.
        check(r == 0 && h.excluder.calls == 1 && h.excluder.sawRecord,
              "a rules reset re-checks the active record through the excluder and answers 0");
        check(after == before, "the stack pointer is where it was after the rules reset");
        if (after != before)
            Line().text("  stack pointer ").hex(before).text(" before, ").hex(after).text(" after").write();
        check(h.policy.calls == 1 && h.sender.calls == 1 && h.sendLog.calls == 1,
              "the statistics went to the policy, the typed sender and the send log, once each");
        check(h.recordOk, "the sent record reads through its descriptors: one item with the rule's values");
        check(h.copyOk, "the record copied and destroyed through its descriptor's helper");
        check(allWatchesDestroyedOnce(),
              "each argument passed by value was destroyed exactly once, by the host");
    }
}

// ---- the update's hand-over ----

const u32 HandOverHeuristic = 41;

// One more detection of the hand-over's one record: the saves of both objects fold into its count.
result_t saveRepeat(IEventLogUpdater* updater, u64 timestamp) {
    // Each call builds its own detection, so the two saving threads share no data here. Heuristic,
    // user and verdict stay the same and only the time stamp differs.
    DetectInfo d;
    detection(d, HandOverHeuristic, u"V", timestamp, 0xD4);
    return updater->SaveDetectInfo(d);
}

// The old main object's saving thread: it saves until stopped; `running` is set after its first
// few calls. The counts are read once it has ended.
struct Saver {
    // `stop` is the only field both threads touch while the saver runs, and it is accessed
    // atomically. The counters belong to the saver until its thread has ended.
    IEventLogUpdater* updater = nullptr;
    HANDLE running = nullptr;
    long stop = 0;
    u32 saves = 0, failures = 0;
    result_t firstFailure = 0;
};

DWORD __stdcall saverMain(void* argument) {
    Saver& s = *static_cast<Saver*>(argument);
    for (u64 t = 1; __atomic_load_n(&s.stop, __ATOMIC_SEQ_CST) == 0; ++t) {
        const result_t r = saveRepeat(s.updater, t);
        if (r == 0) {
            ++s.saves;
        } else if (s.failures++ == 0) {
            s.firstFailure = r;
        }
        // Failed saves count as well, so the main thread is not left waiting when saves are
        // refused. The sum grows by one each round and therefore equals 20 exactly once.
        if (s.saves + s.failures == 20) SetEvent(s.running);
    }
    return 0;
}

// Returns the object with one reference, which the caller must release, or null when either step
// fails. The factory can go at once, as the object does not need the caller's reference to it.
IObject* createMainObject(GetObjectFactoryFn getFactory) {
    IObjectFactory* factory = nullptr;
    IObject* object = nullptr;
    if (getFactory(g_host, CLSID_Zandrel, &factory) == 0 && factory != nullptr)
        factory->CreateInstance(g_host, IID_ObjectState, reinterpret_cast<void**>(&object));
    if (factory) factory->Release();
    return object;
}

// Default settings for both objects lead them to the same directory under the data root, and so to
// the same log.
result_t construct(IObject* object) {
    EventLogProviderSettings settings;
    return as<IEventLogProviderConstruct>(object, IID_EventLogProviderConstruct)->Construct(&settings);
}

// An update as the host runs one: the update's copy of the library, loaded from a file of its own
// beside the running one, starts its main object with the old one handed over, while the old one
// saves on another thread; then the old one goes. Both write the same log, each through its own
// copy of SQLite, and neither may be refused.
void runHandOver(void* module, GetObjectFactoryFn getFactory, const wchar_t* path) {
    Host& h = *g_host;
    // The path is at most 599 characters long and the suffix takes 10 places with its terminator,
    // so 620 are enough. The last dot is the one kept: zandrel.dll becomes zandrel-next.dll.
    wchar_t copy[620];
    u32 n = 0, dot = 0;
    for (; path[n]; ++n) {
        copy[n] = path[n];
        if (path[n] == L'.') dot = n;
    }
    const wchar_t suffix[] = L"-next.dll";
    for (u32 i = 0; i < sizeof suffix / sizeof suffix[0]; ++i) copy[dot + i] = suffix[i];

    g_step = "the update's copy of the library";
    // The 0 lets the copy replace a file left by an earlier run. A name of its own is needed
    // because loading the same path again would only return the module already loaded.
    check(CopyFileW(path, copy, 0) != 0, "the update's copy of the library written under another name");
    void* next = LoadLibraryW(copy);
    check(next != nullptr && next != module,
          "the copy loads beside the running library as a module of its own");
    if (next == nullptr) return;
    GetObjectFactoryFn getNextFactory =
        reinterpret_cast<GetObjectFactoryFn>(GetProcAddress(next, reinterpret_cast<const char*>(3)));
    CanUnloadModuleFn canUnloadNext =
        reinterpret_cast<CanUnloadModuleFn>(GetProcAddress(next, reinterpret_cast<const char*>(2)));

    g_step = "the hand-over: the old object saving";
    IObject* old = createMainObject(getFactory);
    IObjectState* oldState = old ? as<IObjectState>(old, IID_ObjectState) : nullptr;
    check(oldState && construct(old) == 0 && oldState->Verify(nullptr) == 0 && oldState->Init() == 0,
          "the running library's main object starts");
    if (!oldState) return;
    Saver saver;
    saver.updater = as<IEventLogUpdater>(old, IID_EventLogUpdater);
    // Manual reset and not yet signalled; the saver sets it after 20 calls, which shows that
    // saving is under way before the new object starts.
    saver.running = CreateEventW(nullptr, 1, 0, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, saverMain, &saver, 0, nullptr);
    check(thread != nullptr && WaitForSingleObject(saver.running, 10000) == 0,
          "the old object saves on a thread of its own");

    g_step = "the hand-over: the new object's start";
    IObject* fresh = getNextFactory ? createMainObject(getNextFactory) : nullptr;
    IObjectState* freshState = fresh ? as<IObjectState>(fresh, IID_ObjectState) : nullptr;
    // The old object is handed over while its thread is still saving, which is the contention
    // under test. The error code stands in when there is no object or Construct failed, so the
    // check fails without calling Verify.
    const result_t verified = freshState && construct(fresh) == 0 ? freshState->Verify(old) : 0x80004005;
    check(verified == 0,
          "the copy's main object, handed the old one while it saves, verifies at its first attempt");
    if (verified != 0) Line().text("  Verify answered ").hex(verified).write();
    check(freshState && freshState->Init() == 0, "the copy's main object initialises");

    g_step = "the hand-over: both saving";
    u32 freshFailures = 0;
    result_t freshFirst = 0;
    const u32 freshSaves = 50;
    if (freshState) {
        IEventLogUpdater* updater = as<IEventLogUpdater>(fresh, IID_EventLogUpdater);
        for (u32 i = 0; i < freshSaves; ++i) {
            const result_t r = saveRepeat(updater, 100000 + i);
            if (r != 0 && freshFailures++ == 0) freshFirst = r;
        }
    }
    check(freshFailures == 0, "every save of the new object beside the old one's answers 0");
    if (freshFailures != 0)
        Line().text("  ").dec(freshFailures).text(" failed, the first with ").hex(freshFirst).write();
    // Stopped only after the new object's 50 saves, so that both were writing at the same time.
    // The wait for the thread must come before anything else: `saver` lies in this stack frame,
    // and the thread still uses it and its event until it returns.
    __atomic_store_n(&saver.stop, 1, __ATOMIC_SEQ_CST);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(saver.running);
    check(saver.failures == 0, "every save of the old object on its thread answers 0");
    Line()
        .text("  the old object saved ")
        .dec(saver.saves)
        .text(" times, the new one ")
        .dec(freshSaves)
        .write();
    if (saver.failures != 0)
        Line()
            .text("  ")
            .dec(saver.failures)
            .text(" failed, the first with ")
            .hex(saver.firstFailure)
            .write();

    g_step = "the hand-over: the old object goes";
    // The answer 0 shows that this was the last reference. `oldState` and the saver's updater are
    // dead from here on, which is why the thread had to end first.
    check(old->Release() == 0, "the old object goes first, as the update ends");
    if (freshState) {
        u64 count = 0;
        // Only successful saves count: with 300 by the old object and 50 by the new one, 2 of
        // those refused, the log must hold 348.
        check(as<IEventLogProvider>(fresh, IID_EventLogProvider)->GetDetectCount(HandOverHeuristic, &count) ==
                      0 &&
                  count == saver.saves + freshSaves - freshFailures,
              "the log holds every save of both objects");
        check(fresh->Release() == 0, "the new object goes last");
    }
    check(h.exclusions.sink == nullptr && h.exclusions.later == nullptr && h.settings.sink == nullptr &&
              h.settings.later == nullptr,
          "both objects unsubscribed both sinks");
    // Asked while the copy is still mapped. The file is deleted after FreeLibrary, since Windows
    // does not delete the file of a loaded module.
    check(canUnloadNext && canUnloadNext() == 0, "the copy's oxqCanUnloadModule answers 0");
    FreeLibrary(next);
    DeleteFileW(copy);
}

// The log and the side files its write-ahead log leaves while open or after a crash.
void removeLog(const char16_t* database) {
    // The empty suffix stands for the database itself. Files that do not exist are simply passed
    // over, so this can run before the session as well as after it.
    const char16_t* const suffixes[] = {u"", u"-wal", u"-shm", u"-journal"};
    for (const char16_t* suffix : suffixes) {
        char16_t file[320];
        joinPath(file, database, suffix);
        DeleteFileW(reinterpret_cast<wchar_t*>(file));
    }
}

}  // namespace

// A failed check is counted and printed but does not stop the run, so code that depends on its
// condition must test it again, as hostMain does after loading the library.
void check(bool ok, const char* what) {
    ++g_checks;
    if (!ok) ++g_failed;
    Line().text(ok ? "ok      " : "FAILED  ").text(what).write();
}

bool readable(const void* p, u32 n) {
    if (p == nullptr) return false;
    // IsBadReadPtr meets the fault and handles it itself, but vectored handlers run before it gets
    // the chance. Without the raised count, onFault would end the process on the first unreadable
    // pointer.
    __atomic_add_fetch(&g_probing, 1, __ATOMIC_SEQ_CST);
    bool ok = !IsBadReadPtr(p, n);
    __atomic_sub_fetch(&g_probing, 1, __ATOMIC_SEQ_CST);
    return ok;
}

extern "C" int hostMain() {
    AddVectoredExceptionHandler(1, onFault);
    // The host stays in this block until the process ends, so the library's pointers to its
    // services remain valid throughout.
    void* memory = HeapAlloc(GetProcessHeap(), 8, sizeof(Host));  // zeroed
    g_host = new (Place{memory}) Host;
    Host& h = *g_host;
    h.notifier.told = CreateEventW(nullptr, 1, 0, nullptr);

    // The scratch data root: %TEMP%\zd-abi-host-PID.
    char16_t temp[200];
    GetTempPathW(200, reinterpret_cast<wchar_t*>(temp));
    char16_t name[40] = u"zd-abi-host-";
    u32 n = textLength(name);
    char16_t digits[12];
    u32 d = 0;
    // The digits come out lowest first and are then copied in reverse: id 1234 is collected as
    // 4321 and gives zd-abi-host-1234. The test d == 0 makes sure that there is at least one
    // digit.
    for (u32 id = GetCurrentProcessId(); id != 0 || d == 0; id /= 10)
        digits[d++] = static_cast<char16_t>(u'0' + id % 10);
    while (d > 0) name[n++] = digits[--d];
    name[n] = 0;
    joinPath(h.environment.dataRoot, temp, name);

    // A log left by an earlier process of the same id (one that crashed) would change the counts.
    char16_t database[300];
    joinPath(database, h.environment.dataRoot, u"\\VxmrHist\\zd.db");
    removeLog(database);

    wchar_t path[600];
    libraryPath(path, 600);
    g_step = "LoadLibraryW";
    void* module = LoadLibraryW(path);
    check(module != nullptr, "LoadLibraryW loads zandrel.dll");
    if (module == nullptr) {
        Line()
            .text("  error ")
            .dec(GetLastError())
            .text(" for ")
            .text16(reinterpret_cast<char16_t*>(path), textLength(path))
            .write();
        summary();
        ExitProcess(1);
    }
    // GetProcAddress takes an ordinal as a small number in place of the name pointer.
    GetTracerFn getTracer =
        reinterpret_cast<GetTracerFn>(GetProcAddress(module, reinterpret_cast<const char*>(1)));
    CanUnloadModuleFn canUnload =
        reinterpret_cast<CanUnloadModuleFn>(GetProcAddress(module, reinterpret_cast<const char*>(2)));
    GetObjectFactoryFn getFactory =
        reinterpret_cast<GetObjectFactoryFn>(GetProcAddress(module, reinterpret_cast<const char*>(3)));
    check(getTracer && canUnload && getFactory && canUnload() == 0 && getTracer() == nullptr,
          "ordinals 1 to 3 found; at load nothing is alive and there is no module tracer");
    const char* decorated = reinterpret_cast<const char*>(GetTracer());
    check(getTracer != nullptr && reinterpret_cast<void*>(getTracer) == GetProcAddress(module, decorated),
          "ordinal 1 is exported under the platform compiler's name for GetTracer");
    if (GetProcAddress(module, decorated) == nullptr)
        Line().text("  no export named ").text(decorated).write();

    g_step = "the class factory and the main object";
    IObjectFactory* factory = nullptr;
    IObject* object = nullptr;
    check(getFactory(&h, CLSID_Zandrel, &factory) == 0 && factory != nullptr &&
              factory->CreateInstance(&h, IID_ObjectState, reinterpret_cast<void**>(&object)) == 0 &&
              object != nullptr,
          "the class factory creates the main object");
    // The object must outlive the factory it came from, so this reference is dropped before the
    // session rather than after it.
    if (factory) factory->Release();
    if (object) {
        check(getTracer() == &h.tracer,
              "GetTracer (ordinal 1) answers the host's tracer while the object lives");
        runSession(object);
        g_step = "releasing the main object";
        check(object->Release() == 0, "the host's release of the main object is the last");
    }

    g_step = "the end checks";
    check(h.exclusions.unsubscribes == 1 && h.exclusions.sink == nullptr && h.settings.unsubscribes == 1 &&
              h.settings.sink == nullptr,
          "both sinks unsubscribed");
    check(canUnload() == 0 && getTracer() == nullptr,
          "oxqCanUnloadModule answers 0 and the module tracer is gone");
    // Each service starts with the host's own reference, so 1 is what remains once the library has
    // released all of its own. This holds only after the main object and the class factory have
    // been released.
    struct Count {
        const char* name;
        long* refs;
    } counts[] = {{"allocator", &h.allocator.refs},
                  {"tracer", &h.tracer.refs},
                  {"environment", &h.environment.refs},
                  {"registry", &h.registry.refs},
                  {"pool factory", &h.registry.factory.refs},
                  {"listener", &h.listener.refs},
                  {"state listener", &h.states.refs},
                  {"notifier", &h.notifier.refs},
                  {"exclusion subscription", &h.exclusions.refs},
                  {"excluder", &h.excluder.refs},
                  {"settings subscription", &h.settings.refs},
                  {"policy", &h.policy.refs},
                  {"typed sender", &h.sender.refs},
                  {"send log", &h.sendLog.refs},
                  {"descriptor registry", &h.descriptors.refs},
                  {"file storage", &h.fileStorage.refs},
                  {"locator", &h.refs}};
    bool released = h.registry.factory.created == 1 && h.registry.factory.destroyed == 1;
    for (const Count& c : counts) {
        released = released && *c.refs == 1;
        if (*c.refs != 1)
            Line()
                .text("  ")
                .text(c.name)
                .text(": ")
                .dec(static_cast<u32>(*c.refs))
                .text(" references, not 1")
                .write();
    }
    check(released, "every host object handed to the library was released (the thread pool destroyed)");
    check(releaseParked(), "no value argument's buffer was freed by the library as well");
    check(h.allocator.live == 0 && h.allocator.strayFrees == 0,
          "every block of the host allocator came back, and only blocks it gave out");
    if (h.allocator.live != 0) Line().text("  blocks still out: ").dec(h.allocator.live).write();

    // Comes after the checks above because they expect exactly one pool and one unsubscription,
    // and the two further objects add to those counts.
    runHandOver(module, getFactory, path);
    g_step = "the end checks after the hand-over";
    // The hand-over creates more pools, so here the destroyed count is compared with the created
    // one instead of with 1.
    check(h.allocator.live == 0 && h.allocator.strayFrees == 0 && h.listener.refs == 1 &&
              h.tracer.refs == 1 && h.refs == 1 && h.registry.factory.destroyed == h.registry.factory.created,
          "after the hand-over too, every block and every reference came back and every pool went");
    FreeLibrary(module);

    // The order matters: RemoveDirectoryW removes only empty directories, so the log's files go
    // first, then their directory, then the data root.
    removeLog(database);
    char16_t file[300];
    joinPath(file, h.environment.dataRoot, u"\\VxmrHist");
    RemoveDirectoryW(reinterpret_cast<wchar_t*>(file));
    RemoveDirectoryW(reinterpret_cast<wchar_t*>(h.environment.dataRoot));
    summary();
    ExitProcess(g_failed);
}
