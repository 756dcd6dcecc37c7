// The scripted session: detections folding into records, a heuristic pushed past its cap, a page
// of the log, an approval, learning periods, learning data, states, and an exclusion-rules reset
// that excludes records and sends statistics. Every step prints the library's answer and the
// notifications it caused.

#include <interfaces/exclusion.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "text.h"

namespace zdhost {

namespace {

using exclude::zandrel::ExclusionRule;
using Bytes = std::vector<unsigned char>;

// The section titles and the tests spell these ids out as numbers, so a change here has to be made
// there too.
constexpr std::uint32_t Ransom = 101;
constexpr std::uint32_t Inject = 102;
constexpr std::uint32_t Rename = 103;
constexpr std::uint32_t Autorun = 104;
// The bulk loop uses files 0 to 9; number 10 itself is the target of the one save that goes past
// the cap.
constexpr std::uint32_t RenameFiles = 10;
constexpr std::uint32_t RenameSubIds = 100;  // files x sub-ids = the cap of 1000 detail rows
// The one failure code that exclusionReset lets pass.
constexpr oxq::result_t NotImplemented = 0x80000043;

// S-1-5-21-1004336348-1177238915-682003330-1001 and S-1-5-18 as SID bytes.
const Bytes Alice{1,    5,    0,    0,    0,    0,    0,    5,    21,   0,    0,    0,    0xDC, 0xF4,
                  0xDC, 0x3B, 0x83, 0x3D, 0x2B, 0x46, 0x82, 0x8B, 0xA6, 0x28, 0xE9, 0x03, 0,    0};
const Bytes System{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

// These arrays live as long as the program, so the string views held by a Detection can point at
// them.
constexpr char16_t Invoice[] = u"C:\\Users\\alice\\Downloads\\invoice.exe";
constexpr char16_t Backup[] = u"C:\\Tools\\backup.exe";
constexpr char16_t Loader[] = u"C:\\Users\\alice\\AppData\\Local\\Temp\\loader.exe";
constexpr char16_t Explorer[] = u"C:\\Windows\\explorer.exe";

// Time stamps in 100 ns units since 1601, one tick apart, so every save is newer than the last
// and a later run is newer than this one.
class Clock {
public:
    Clock() {
        const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        // Microseconds times 10 give 100 ns ticks, and the constant moves the start from 1970 back
        // to 1601. One second after 1970 becomes 10000000 + 116444736000000000 =
        // 116444736010000000.
        m_next = static_cast<std::uint64_t>(since1970.count()) * 10 + 116444736000000000ull;
    }
    // Hands out the current value and then steps on, so no two saves of a run share a stamp. Peek
    // returns the stamp that the following Next will give, without using it up.
    std::uint64_t Next() { return m_next++; }
    std::uint64_t Peek() const { return m_next; }

private:
    std::uint64_t m_next;
};

oxq::types::vector_t<unsigned char> bytes(const Bytes& b) {
    oxq::types::vector_t<unsigned char> v;
    v.append(b.data(), static_cast<std::uint32_t>(b.size()));
    return v;
}

// Takes the characters without a terminator: "entropy=7.9" becomes 11 bytes.
oxq::types::vector_t<unsigned char> bytes(const std::string& text) {
    return bytes(Bytes(text.begin(), text.end()));
}

// A stand-in image hash: 32 bytes spread from the path by FNV-1a; the component stores hashes
// without reading them.
oxq::types::vector_t<unsigned char> hashOf(std::u16string_view path) {
    Bytes out(32);
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The state is not reset between rounds, so each output byte depends on the whole path and
        // on the rounds before it. Mixing in the index keeps the rounds going even for an empty
        // path. The same path gives the same hash in every run, which repeats of a detection rely
        // on to look alike.
        for (const char16_t c : path) h = (h ^ c) * 0x100000001b3ull;
        h = (h ^ i) * 0x100000001b3ull;
        // The top byte is taken because each multiplication carries the low bits, where the input
        // is mixed in, upwards.
        out[i] = static_cast<unsigned char>(h >> 56);
    }
    return bytes(out);
}

zd::DetectObjectInfo object(std::u16string_view path, bool hashed) {
    zd::DetectObjectInfo info;
    info.path = oxq::string16_t(path.data(), static_cast<std::uint32_t>(path.size()));
    if (hashed) info.hash = hashOf(path);
    return info;
}

// Borrows the user and the texts and owns only data. Whatever is passed must outlive the save
// call: the named constants do, and pastTheCap keeps its generated target in a local for that
// reason.
struct Detection {
    std::uint32_t heurId;
    std::uint32_t subId;
    const Bytes& user;
    std::u16string_view srcProcess;
    std::u16string_view dstProcess;
    std::u16string_view dstObject;
    std::u16string_view verdict;
    std::string data;
};

zd::DetectInfo detectInfo(const Detection& d, std::uint64_t timestamp) {
    zd::DetectInfo info;
    info.heurId = d.heurId;
    info.heurSubId = d.subId;
    info.userId = bytes(d.user);
    // An empty view means the detection has no such part, and the member keeps its default value.
    // Processes get a hash; the target object, a document or a registry value here, gets none.
    if (!d.srcProcess.empty()) info.srcProcess = object(d.srcProcess, true);
    if (!d.dstProcess.empty()) info.dstProcess = object(d.dstProcess, true);
    if (!d.dstObject.empty()) info.dstObject = object(d.dstObject, false);
    info.verdict = oxq::string16_t(d.verdict.data(), static_cast<std::uint32_t>(d.verdict.size()));
    info.timestamp = timestamp;
    info.data = bytes(d.data);
    return info;
}

std::u16string renamed(std::uint32_t file) {
    const std::string name = "C:\\Users\\alice\\Pictures\\photo" + std::to_string(file) + ".jpg";
    // Widens character by character, which is right only while the name is plain ASCII. renamed(3)
    // ends in photo3.jpg.
    return std::u16string(name.begin(), name.end());
}

bool equalNoCase(const oxq::string16_t& a, const oxq::string16_t& b) {
    // Checked first so that the loop can index b by a's length. Two empty paths compare equal.
    if (a.size() != b.size()) return false;
    for (std::uint32_t i = 0; i < a.size(); ++i) {
        char16_t x = a.data()[i], y = b.data()[i];
        // Only A to Z are folded, by adding 32, so 'B' (66) becomes 'b' (98). Other letters must
        // match exactly: É and é count as different.
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool sameBytes(const oxq::types::vector_t<unsigned char>& a, const oxq::types::vector_t<unsigned char>& b) {
    // The size test must come first, because this form of std::equal reads as many bytes from b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The host's judgement: a detection matches a rule when every member its mask names is equal
// (paths without regard to ASCII case).
bool matches(const ExclusionRule& r, const exclude::zandrel::ExcludeCheckInfo& ei) {
    // A mask of 0 names no member, so each condition below would hold and the rule would match
    // every detection. It is refused here, together with rules that are switched off.
    if (r.valid == 0 || r.mask == 0) return false;
    // A member whose bit is clear passes without being looked at; a member whose bit is set must
    // be equal.
    const auto pathOk = [&](std::uint32_t bit, const auto& rule, const auto& info) {
        return (r.mask & bit) == 0 || equalNoCase(rule.path, info.path);
    };
    const auto hashOk = [&](std::uint32_t bit, const auto& rule, const auto& info) {
        return (r.mask & bit) == 0 || rule.hashSha256 == info.hashSha256;
    };
    // With the mask of the reset step, heuristic id and source process path, the record of
    // backup.exe under heuristic 102 matches. The loader.exe record of the same heuristic fails on
    // the path, and the remaining members are not compared.
    return ((r.mask & ExclusionRule::MaskHeuristicId) == 0 || r.heuristicId == ei.heurId) &&
           ((r.mask & ExclusionRule::MaskUserSid) == 0 || sameBytes(r.userSid, ei.userId)) &&
           pathOk(ExclusionRule::MaskSourceProcessPath, r.sourceProcess, ei.srcProcess) &&
           pathOk(ExclusionRule::MaskTargetProcessPath, r.targetProcess, ei.dstProcess) &&
           pathOk(ExclusionRule::MaskSourceObjectPath, r.sourceObject, ei.srcObject) &&
           pathOk(ExclusionRule::MaskTargetObjectPath, r.targetObject, ei.dstObject) &&
           hashOk(ExclusionRule::MaskSourceProcessHash, r.sourceProcess, ei.srcProcess) &&
           hashOk(ExclusionRule::MaskTargetProcessHash, r.targetProcess, ei.dstProcess) &&
           hashOk(ExclusionRule::MaskSourceObjectHash, r.sourceObject, ei.srcObject) &&
           hashOk(ExclusionRule::MaskTargetObjectHash, r.targetObject, ei.dstObject);
}

// Runs the script once. The steps share the context, one clock and the time stamp that pastTheCap
// leaves for learning.
class Demo {
public:
    explicit Demo(Context& context) : m_c(context) {}

    int Run() {
        // Each step stands to the left of && so that it runs even after an earlier one failed; ok
        // only remembers the failure. The order matters: learning needs the stamp set by
        // pastTheCap, learningData expects heuristic 104 to be completed already, and the
        // statistics sent by the reset report a state added in states.
        bool ok = logAtStart();
        ok = detections() && ok;
        ok = pastTheCap() && ok;
        ok = page() && ok;
        ok = approval() && ok;
        ok = learning() && ok;
        ok = learningData() && ok;
        ok = states() && ok;
        ok = exclusionReset() && ok;
        std::uint64_t active = 0;
        ok = logAtEnd(active) && ok;
        PrintSummary(m_c.out, m_c.report.Totals(), active);
        return ok ? 0 : 1;
    }

private:
    // The blank line before a heading ends up as the last line of the section above it. Tests find
    // sections by the exact title.
    void section(const char* title) { std::fprintf(m_c.out, "\n== %s\n", title); }

    // Prints the answer of a call that should succeed; false when it did not.
    bool answered(const char* call, oxq::result_t res) {
        std::fprintf(m_c.out, "%s: %s\n", call, CodeText(res).c_str());
        return res == 0;
    }

    bool save(const Detection& d) {
        // The stamp is drawn before the call and is used up even when the save fails, so stamps
        // keep rising. Only a failure prints a line here, which keeps the thousand bulk saves
        // silent.
        const oxq::result_t res = m_c.session.Updater().SaveDetectInfo(detectInfo(d, m_clock.Next()));
        m_c.report.Saved(res);
        m_c.host.Forget();
        if (res != 0) std::fprintf(m_c.out, "SaveDetectInfo: %s\n", CodeText(res).c_str());
        return res == 0;
    }

    bool logAtStart() {
        section("the log at start");
        std::uint64_t active = 0;
        if (!ActiveCount(m_c, 0, active)) return false;
        std::fprintf(m_c.out, "active records at start: %" PRIu64 "\n", active);
        std::uint64_t shown = 0;
        // An empty log is a success without a page. Otherwise the first 10 records are shown, and
        // a test compares them with the end of the run before.
        return active == 0 || PrintPage(m_c, 0, 0, 10, shown);
    }

    bool detections() {
        section("detections: repeats fold into one record with a count");
        m_c.report.SetPhase(Phase::Save);
        // On a fresh log these eight saves make five records. The three for report.docx fold
        // although sub-id and data differ, budget.xlsx gets its own, the two of backup.exe fold,
        // and loader.exe gets one for heuristic 102 and one for 104.
        const Detection list[] = {
            {Ransom, 1, Alice, Invoice, u"", u"C:\\Users\\alice\\Documents\\report.docx",
             u"Trojan-Ransom.Encoder", "entropy=7.9"},
            {Ransom, 2, Alice, Invoice, u"", u"C:\\Users\\alice\\Documents\\report.docx",
             u"Trojan-Ransom.Encoder", "entropy=7.7"},
            {Ransom, 1, Alice, Invoice, u"", u"C:\\Users\\alice\\Documents\\report.docx",
             u"Trojan-Ransom.Encoder", "entropy=8.0"},
            {Ransom, 1, Alice, Invoice, u"", u"C:\\Users\\alice\\Documents\\budget.xlsx",
             u"Trojan-Ransom.Encoder", "entropy=7.8"},
            {Inject, 1, Alice, Backup, Explorer, u"", u"RemoteThread.Inject", "thread=0x1c4"},
            {Inject, 1, Alice, Backup, Explorer, u"", u"RemoteThread.Inject", "thread=0x2a0"},
            {Inject, 1, Alice, Loader, Explorer, u"", u"RemoteThread.Inject", "thread=0x3f8"},
            {Autorun, 0, System, Loader, u"",
             u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\loader", u"Autorun.Registry",
             "value=loader"},
        };
        bool ok = true;
        for (const Detection& d : list) ok = save(d) && ok;
        return ok;
    }

    bool pastTheCap() {
        section("a heuristic pushed past its cap of 1000 detail rows");
        m_c.report.SetPhase(Phase::Save);
        // A copy of the totals, since the report goes on counting. The bulk line prints
        // differences from it, so the detections saved by the step before are not counted twice.
        const Tally before = m_c.report.Totals();
        // Quiet covers exactly the saves that the tally line sums up. It goes off again before the
        // extra save, whose notifications must be printed one by one for the summary to add up.
        m_c.report.SetQuiet(true);
        bool ok = true;
        for (std::uint32_t file = 0; file < RenameFiles; ++file) {
            // Taken just before the first save of file 3, so it equals that save's stamp. The 300
            // rows of files 0 to 2 are older and everything from file 3 on is not.
            if (file == 3) m_learningBegin = m_clock.Peek();
            const std::u16string target = renamed(file);
            // The sub-ids of one file share a record but each adds a detail row. On a fresh log
            // that makes 10 records and 1000 rows, just at the cap.
            for (std::uint32_t sub = 0; sub < RenameSubIds; ++sub) {
                ok = save({Rename, sub, Alice, Loader, u"", target, u"Mass.Rename",
                           "rename:" + std::to_string(file) + ":" + std::to_string(sub)}) &&
                     ok;
            }
        }
        m_c.report.SetQuiet(false);
        const Tally bulk = m_c.report.Totals();
        std::fprintf(m_c.out,
                     "saved %" PRIu64 " detections of heuristic %u: %" PRIu64 " new, %" PRIu64
                     " folded, %" PRIu64 " trimmed\n",
                     bulk.saved - before.saved, Rename, bulk.added - before.added,
                     bulk.folded - before.folded, bulk.trimmed - before.trimmed);
        std::fprintf(m_c.out, "one more: the save trims the 100 oldest detail rows first\n");
        // An eleventh target, so this save makes a new record. The 100 oldest rows are all those
        // of file 0, so on a fresh log that record is left without rows and is the one reported as
        // trimmed.
        const std::u16string target = renamed(RenameFiles);
        ok = save({Rename, 0, Alice, Loader, u"", target, u"Mass.Rename",
                   "rename:" + std::to_string(RenameFiles) + ":0"}) &&
             ok;
        return counts(Rename) && ok;
    }

    bool counts(std::uint32_t heurId) {
        std::uint64_t records = 0, detections = 0;
        if (!ActiveCount(m_c, heurId, records)) return false;
        const oxq::result_t res = m_c.session.Provider().GetDetectCount(heurId, &detections);
        // The code is not 0 here, so answered prints it and returns false.
        if (res != 0) return answered("GetDetectCount", res);
        std::fprintf(m_c.out, "heuristic %u: %" PRIu64 " active records, %" PRIu64 " detections\n", heurId,
                     records, detections);
        return true;
    }

    bool page() {
        section("a page of records: the oldest 8");
        std::uint64_t shown = 0;
        bool ok = PrintPage(m_c, 0, 0, 8, shown);
        // Counts all four heuristics even if one is refused, as counts comes before ok.
        for (const std::uint32_t heurId : {Ransom, Inject, Rename, Autorun}) ok = counts(heurId) && ok;
        return ok;
    }

    bool approval() {
        section("approval: the records of heuristic 101 leave the active log");
        m_c.report.SetPhase(Phase::Approve);
        std::vector<std::uint64_t> slots(10);
        // The range starts out covering all 10 slots, matching the 10 asked for. After the call
        // its bounds tell how many ids were written, and the code below goes by the range and not
        // by the vector.
        oxq::range_t<std::uint64_t> ids{slots.data(), slots.data() + slots.size()};
        if (!answered("GetEventRecordIds", m_c.session.Provider().GetEventRecordIds(Ransom, 0, 10, ids)))
            return false;
        std::string list;
        for (const std::uint64_t id : ids) list += " #" + std::to_string(id);
        // Leaves before the approval, so the calls below never get an empty list. This is the
        // normal path on a second run and counts as success.
        if (ids.empty()) {
            // A repeat of an approved record keeps it approved, so a later run finds none.
            std::fprintf(m_c.out, "no active record of heuristic %u to approve\n", Ransom);
            return true;
        }
        std::fprintf(m_c.out, "ids:%s\n", list.c_str());
        bool ok = answered("ApproveEventRecords", m_c.session.Provider().ApproveEventRecords(ids));
        m_c.host.Forget();
        // One place for each id asked for. The range is narrowed by the call, so its size
        // afterwards is the number of records still active, which should be 0 once they are
        // approved.
        std::vector<vx::heuristic_detect_log::EventRecord> buffer(ids.size());
        oxq::range_t<vx::heuristic_detect_log::EventRecord> records{buffer.data(),
                                                                    buffer.data() + buffer.size()};
        if (!answered("GetEventRecordsById", m_c.session.Provider().GetEventRecordsById(ids, records)))
            return false;
        std::fprintf(m_c.out, "active among them now: %zu\n", records.size());
        return ok;
    }

    bool learning() {
        section("learning: heuristic 103's period begins later, heuristic 104 completes");
        m_c.report.SetPhase(Phase::Learning);
        std::fprintf(m_c.out, "detail rows of heuristic %u older than %" PRIu64 " go\n", Rename,
                     m_learningBegin);
        // The period starts at the stamp of file 3. On a fresh log file 0 has already been
        // trimmed, so the rows of files 1 and 2 go and files 3 to 10 stay.
        bool ok = answered("SetHeuristicLearningPeriodBegin",
                           m_c.session.Updater().SetHeuristicLearningPeriodBegin(Rename, m_learningBegin));
        ok =
            answered("HeuristicLearningComplete", m_c.session.Updater().HeuristicLearningComplete(Autorun)) &&
            ok;
        m_c.host.Forget();
        ok = counts(Rename) && ok;
        // Printed after both calls, so the two lines show what the learning changes left behind.
        return counts(Autorun) && ok;
    }

    bool learningData() {
        section("learning data read back");
        bool ok = true;
        struct Ask {
            std::uint32_t heurId, subId;
            bool found;
            const char* what;
        };
        // Sub-id 7 was last saved with file 9, since the extra save used sub-id 0, so its newest
        // data is rename:9:7. The second entry depends on learning having completed heuristic 104
        // before this step.
        const Ask asks[] = {{Rename, 7, true, "the newest of an active record"},
                            {Autorun, 0, true, "kept after its records were deleted"},
                            {999, 0, false, "a heuristic never seen"}};
        for (const Ask& a : asks) {
            oxq::types::vector_t<unsigned char> data;
            const oxq::result_t res = m_c.session.Requester().GetLearningData(a.heurId, a.subId, data);
            // A dash stands for no answer. Data that is found is put in quotes, so empty data
            // shows as '' and can be told from a refusal.
            std::string shown = "-";
            if (res == 0) shown = "'" + std::string(data.begin(), data.end()) + "'";
            std::fprintf(m_c.out, "heuristic %u, sub-id %u (%s): %s %s\n", a.heurId, a.subId, a.what,
                         CodeText(res).c_str(), shown.c_str());
            // A refusal is the right answer for heuristic 999, so the result is compared with what
            // is expected and not with success. An answer for it would fail the step.
            ok = ok && (res == 0) == a.found;
        }
        return ok;
    }

    bool states() {
        section("heuristic states");
        bool ok =
            answered("AddHeuristicState 101", m_c.session.States().AddHeuristicState(Ransom, {1, 0}, true));
        ok =
            answered("AddHeuristicState 102", m_c.session.States().AddHeuristicState(Inject, {1, 0}, true)) &&
            ok;
        // Passes the state it expects to replace, the {1, 0} added above, together with the new
        // one. Heuristic 101 therefore moves to 2 while 102 stays at 1, the state its statistics
        // item shows later.
        ok = answered("UpdateHeuristicState 101",
                      m_c.session.States().UpdateHeuristicState(Ransom, {1, 0}, {2, 0})) &&
             ok;
        oxq::types::vector_t<vx::HeuristicState> list;
        ok = answered("GetHeuristicStates", m_c.session.StateProvider().GetHeuristicStates(list)) && ok;
        PrintStates(m_c.out, list.begin(), list.end());
        m_c.host.Forget();
        return ok;
    }

    bool exclusionReset() {
        section("exclusion rules reset: records from backup.exe are excluded");
        m_c.report.SetPhase(Phase::Reset);
        // The product's action for heuristic 102, which the statistics item reports.
        m_c.host.settings->Deliver({{Inject, 0, 3}});
        m_c.host.resolver->Add(u"C:\\Tools\\", {7, u""});
        std::vector<ExclusionRule> rules(2);
        rules[0].valid = 1;
        rules[0].mask = ExclusionRule::MaskHeuristicId | ExclusionRule::MaskSourceProcessPath;
        rules[0].heuristicId = Inject;
        rules[0].sourceProcess.path = oxq::string16_t(Backup);
        // Switched off by the user: matches nothing and gives no statistics item.
        rules[1].valid = 0;
        rules[1].mask = ExclusionRule::MaskHeuristicId;
        rules[1].heuristicId = Rename;
        // The function holds a reference to the local rules and so must not outlast this step. It
        // is set before Reset, so that the judgement is ready when the library asks about its
        // records.
        m_c.host.excluder->SetRule([&rules](const exclude::zandrel::ExcludeCheckInfo& ei) {
            for (const ExclusionRule& r : rules) {
                if (matches(r, ei)) return true;
            }
            return false;
        });
        const std::vector<oxq::result_t> answers = m_c.host.rules->Reset(rules);
        // Takes the function away before rules goes out of scope, and ahead of the early return
        // below. Moving it past that return would leave a dangling reference in the excluder.
        m_c.host.excluder->SetRule({});
        m_c.host.Forget();
        // There is one answer for each subscriber, so an empty list means the library never
        // registered for the rules, and the step fails.
        if (answers.empty()) {
            std::fprintf(m_c.out, "nobody subscribed to the exclusion rules\n");
            return false;
        }
        bool ok = true;
        for (const oxq::result_t res : answers) {
            std::fprintf(m_c.out, "OnRulesReset: %s\n", CodeText(res).c_str());
            // A library that does not handle resets yet says so; that is shown, not a failure.
            ok = (res == 0 || res == NotImplemented) && ok;
        }
        // Shows the effect on heuristic 102: when resets are handled, the backup.exe record is
        // gone and the loader.exe record remains.
        return counts(Inject) && ok;
    }

    bool logAtEnd(std::uint64_t& active) {
        section("the log at the end");
        if (!ActiveCount(m_c, 0, active)) return false;
        std::uint64_t shown = 0;
        // A test compares this page with a full listing, so the limit of 20 must cover everything
        // the script leaves active.
        const bool ok = PrintPage(m_c, 0, 0, 20, shown);
        std::fprintf(m_c.out, "active records: %" PRIu64 "\n", active);
        return ok;
    }

    Context& m_c;
    Clock m_clock;
    // Stays 0 until the bulk loop reaches file 3, so learning must not run before pastTheCap.
    std::uint64_t m_learningBegin = 0;
};

}  // namespace

int RunDemo(Context& context) {
    // A new Demo for each call, so the clock starts from the present time. Only the log carries
    // over between runs.
    return Demo(context).Run();
}

}  // namespace zdhost
