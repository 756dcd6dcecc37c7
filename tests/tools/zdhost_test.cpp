// zdhost as a person runs it: the demo and what it says against what the library answers, the
// log lasting from one run to the next, a replay that skips malformed lines and keeps the
// others, and the pages of list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace {

using zdtools::LinesStartingWith;
using zdtools::Output;
using zdtools::RunZdhost;
using zdtools::RunZdhostOnTerminal;
using zdtools::Summary;
using zdtools::TableIds;
using zdtools::TempDir;

// The lines from the one starting with `from` up to, not including, the next section heading.
std::vector<std::string> section(const Output& out, const std::string& from) {
    std::vector<std::string> lines;
    // Each heading line sets the flag afresh, so the copy starts at the wanted heading and stops
    // at the next one. Element 0 of the result is the heading itself and element 1 the first line
    // under it. A heading that was never printed gives an empty vector, so callers check the size
    // or use at(). The comparison takes the whole line, which ties the callers to the exact titles
    // printed by the demo.
    bool in = false;
    for (const std::string& line : out.lines) {
        if (line.rfind("== ", 0) == 0) in = line == "== " + from;
        if (in) lines.push_back(line);
    }
    return lines;
}

void write(const std::string& path, const std::string& text) {
    // Binary mode keeps line ends and invalid UTF-8 bytes exactly as the test spells them. The
    // unnamed stream is destroyed at the end of the statement, which flushes and closes the file
    // before a child process opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// Every active record of the log at `dir`, as list prints them in one page.
Output listAll(const TempDir& dir) {
    // The limit has to stay above the number of records a test can leave behind, or the id
    // comparisons would see a cut list. The demo makes 1009 saves on a fresh log, far below 10000.
    return RunZdhost({"--dir", dir.Path().string(), "list", "--limit", "10000"});
}

TEST(Demo, ItsSummaryIsWhatTheLibraryReported) {
    TempDir dir;
    const Output demo = RunZdhost({"--dir", dir.Path().string(), "demo"});
    ASSERT_EQ(0, demo.exitCode) << demo.text;
    // Not const, because operator[] is used to read it. A name the summary lacks therefore reads
    // as 0 instead of failing, which is why the map is first checked for being empty.
    auto s = Summary(demo);
    ASSERT_FALSE(s.empty()) << demo.text;

    // Each notification printed is one count of the summary; the bulk of saves prints its tally.
    const std::string bulk = section(demo, "a heuristic pushed past its cap of 1000 detail rows").at(1);
    // Must follow the format string in the demo's pastTheCap. The groups are 1 saved, 2 new, 3
    // folded and 4 trimmed. The thousand bulk saves print no line of their own, so groups 2 to 4
    // are added to the counts of printed lines below.
    const std::regex bulkLine(
        R"(^saved (\d+) detections of heuristic 103: (\d+) new, (\d+) folded, (\d+) trimmed$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(bulk, m, bulkLine)) << bulk;
    EXPECT_EQ(s["new"], LinesStartingWith(demo, "  + added").size() + std::stoull(m[2].str()));
    EXPECT_EQ(s["folded"], LinesStartingWith(demo, "  ~ updated").size() + std::stoull(m[3].str()));
    // Four causes share one printed form, "- removed", so only their sum can be compared with the
    // number of lines.
    EXPECT_EQ(s["trimmed"] + s["approved"] + s["deleted"] + s["excluded"],
              LinesStartingWith(demo, "  - removed").size() + std::stoull(m[4].str()));
    // A save that succeeds either makes a record or folds into one, so the two counts add up to
    // the saves.
    EXPECT_EQ(s["saved"], s["new"] + s["folded"]);
    EXPECT_EQ(s["state changes"], LinesStartingWith(demo, "  * state").size());
    EXPECT_EQ(s["statistics sent"], LinesStartingWith(demo, "  > statistics sent").size());

    // What the scenario drives the library to: 1009 saves, one trim past the cap, the two
    // records of heuristic 101 approved, the backup.exe record excluded with one statistics item.
    EXPECT_EQ(1009u, s["saved"]);
    EXPECT_EQ(0u, s["failed"]);
    EXPECT_EQ(1u, s["trimmed"]);
    // Four saves of heuristic 101 make two records: three name report.docx and fold together
    // although their sub-ids differ, and one names budget.xlsx.
    EXPECT_EQ(2u, s["approved"]);
    EXPECT_EQ(1u, s["excluded"]);
    EXPECT_EQ(1u, s["statistics sent"]);
    // State 1 is what the demo's states step added for heuristic 102, and action 3 is what its
    // reset step delivered through the settings. The line shows that both reached the statistics
    // item.
    EXPECT_EQ(1u, LinesStartingWith(demo, "      heur 102  state 1  action 3").size()) << demo.text;
    EXPECT_EQ(1u, LinesStartingWith(demo, "released: the library has no live object").size());

    // Another process reading the file finds the records the summary counts as active.
    const Output list = listAll(dir);
    ASSERT_EQ(0, list.exitCode) << list.text;
    EXPECT_EQ(1u, LinesStartingWith(list, "active records: " + std::to_string(s["active"])).size())
        << list.text;
    EXPECT_EQ(s["active"], TableIds(list.lines).size());
    // The demo's last page stops at 20 rows while listAll goes on to 10000, so this equality also
    // needs no more than 20 records to be active at the end. A scenario that leaves more has to
    // raise the demo's limit too.
    EXPECT_EQ(TableIds(section(demo, "the log at the end")), TableIds(list.lines));
}

TEST(Demo, ASecondRunFindsTheRecordsOfTheFirst) {
    TempDir dir;
    const Output first = RunZdhost({"--dir", dir.Path().string(), "demo"});
    ASSERT_EQ(0, first.exitCode) << first.text;
    const std::vector<std::uint64_t> kept = TableIds(section(first, "the log at the end"));
    ASSERT_FALSE(kept.empty());

    // Same directory, new process. The first run leaves record #0 with a count of 3, from the
    // three report.docx detections, so the first save of this run must print it with a count of 4.
    const Output second = RunZdhost({"--dir", dir.Path().string(), "demo"});
    ASSERT_EQ(0, second.exitCode) << second.text;
    const std::vector<std::string> start = section(second, "the log at start");
    // Fatal, because start[1] is read next; start[0] is the heading.
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ("active records at start: " + std::to_string(kept.size()), start[1]);
    // The demo shows at most 10 records at the start, so only that many of the kept ids can be
    // compared. The smaller size also keeps begin() + page inside the vector when fewer were kept.
    const std::size_t page = std::min<std::size_t>(kept.size(), 10);
    EXPECT_EQ(std::vector<std::uint64_t>(kept.begin(), kept.begin() + page), TableIds(start));
    // The repeats of the first run's detections fold into its records.
    EXPECT_NE(std::string::npos, second.text.find("~ updated #0  heur 101  count 4")) << second.text;
}

TEST(Replay, AMalformedLineIsReportedAndTheOthersAreSaved) {
    TempDir dir;
    // Saved twice, as the first and the last line of the file. Each optional part given here is
    // looked for again in the listing.
    const std::string good1 =
        R"({"heurId": 7, "heurSubId": 1, "userId": "010100000000000512000000", "srcProcess": {"path": "C:\\Temp\\dropper.exe", "hash": "00ff"}, "verdict": "first", "timestamp": 100, "data": "6869"})";
    const std::string good2 =
        R"({"heurId": 8, "dstObject": {"path": "C:\\Donn\u00e9es\\r\u00e9sum\u00e9.doc"}, "verdict": "caf\u00e9 ✓", "timestamp": 200})";
    struct Bad {
        std::string line;
        const char* why;  // part of the reason printed
    };
    // One entry for each kind of refusal. Columns count from 1: the first text has 29 characters,
    // so the missing quote is reported at column 30, and in the second the closing brace stands at
    // column 14. 4294967296 is one more than 32 bits hold, "abc" has an odd number of hex digits,
    // and byte C3 needs a continuation byte, which 28 is not.
    const Bad bad[] = {
        {R"({"heurId": 7, "verdict": "cut)", "string not closed at column 30"},
        {R"({"heurId": 7,})", "member name expected at column 14"},
        {R"({"heurId": 7, "verdict": "\ud800"})", "unpaired surrogate in a string"},
        {R"({"heurId": 7} trailing)", "text after the value"},
        {R"({"heurId": 7, "heurId": 8})", "repeated"},
        {R"({"verdict": "no id"})", "'heurId' missing"},
        {R"({"heurId": 4294967296})", "'heurId' must be"},
        {R"({"heurId": -1})", "'heurId' must be"},
        {R"({"heurId": 1.5})", "'heurId' must be"},
        {R"({"heurId": 7, "data": "abc"})", "'data' must be"},
        {R"({"heurId": 7, "userId": "zz"})", "'userId' must be"},
        {R"({"heurId": 7, "srcObject": {"path": "a", "size": 1}})", "unknown member 'srcObject.size'"},
        {R"({"heurId": 7, "color": "red"})", "unknown member 'color'"},
        {"{\"heurId\": 7, \"verdict\": \"\xC3\x28\"}", "invalid UTF-8"},
        {"{\"heurId\": 7, \"verdict\": \"tab\there\"}", "control character"},
        {std::string(40, '[') + std::string(40, ']'), "nesting too deep"},
        {"[1, 2]", "must be a JSON object"},
        {R"({"heurId": 7, "srcProcess": {"path": "C:\\a.exe\u0000.txt"}})", "without NUL"},
    };
    // Line 1 good, then the bad ones, a blank line, good2, and good1 again, which folds.
    std::string file = good1 + "\n";
    for (const Bad& b : bad) file += b.line + "\n";
    // The blank line must be passed over without a report, since the number of skipped lines is
    // compared with the table. The CRLF after good2 checks that a carriage return at the end of a
    // line does not spoil it.
    file += "\n" + good2 + "\r\n" + good1 + "\n";
    write(dir / "in.jsonl", file);

    const Output out = RunZdhost({"--dir", dir.Path().string(), "replay", dir / "in.jsonl"});
    // Skipped lines make the exit code 1 even though the other lines were saved.
    EXPECT_EQ(1, out.exitCode) << out.text;
    const std::vector<std::string> skipped = LinesStartingWith(out, "line ");
    // Fatal, because the loop below indexes skipped by the position in the table.
    ASSERT_EQ(std::size(bad), skipped.size()) << out.text;
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(bad[i].line);
        EXPECT_EQ(0u, skipped[i].rfind("line " + std::to_string(i + 2) + ": skipped: ", 0)) << skipped[i];
        EXPECT_NE(std::string::npos, skipped[i].find(bad[i].why)) << skipped[i];
    }
    auto s = Summary(out);
    // Three good lines: good1 and good2 are new, and the repeat of good1 folds, which leaves two
    // active records.
    EXPECT_EQ(3u, s["saved"]);
    EXPECT_EQ(2u, s["new"]);
    EXPECT_EQ(1u, s["folded"]);
    EXPECT_EQ(2u, s["active"]);

    // What was saved reads back as written: the SID, the text paths, the count of the repeat.
    const Output list = listAll(dir);
    ASSERT_EQ(0, list.exitCode) << list.text;
    EXPECT_NE(std::string::npos, list.text.find("S-1-5-18")) << list.text;
    EXPECT_NE(std::string::npos, list.text.find("C:\\Temp\\dropper.exe")) << list.text;
    EXPECT_NE(std::string::npos, list.text.find("C:\\Données\\résumé.doc")) << list.text;
    EXPECT_NE(std::string::npos, list.text.find("café ✓")) << list.text;
    // The columns matched are the id, heuristic 7, a count of 2, time stamp 100 and then the
    // verdict. The leading newline pins the match to the start of a row.
    EXPECT_TRUE(std::regex_search(list.text, std::regex(R"(\n +\d+ +7 +2 +100  first )"))) << list.text;
}

TEST(Replay, WithoutADirectoryTheLogGoesUnderTheDataRoot) {
    TempDir home;
    write(home / "in.jsonl", R"({"heurId": 3, "timestamp": 1})"
                             "\n");
    // The variable is set for the child alone, so the log lands inside the temporary directory and
    // not in the data directory of whoever runs the test.
    const Output out = RunZdhost({"replay", home / "in.jsonl"}, {{"XDG_DATA_HOME", home.Path().string()}});
    ASSERT_EQ(0, out.exitCode) << out.text;
    const std::string file = home / "zdhost/VxmrHist/zd.db";
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // The expected name is the host path behind drive Z: with backslashes, so /tmp/x/zd.db is
    // shown as Z:\tmp\x\zd.db.
    std::string shown = "Z:" + file;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_EQ(1u, LinesStartingWith(out, "log: " + shown + " (").size()) << out.text;
}

TEST(Replay, TheDirectoryMayBeGivenAsTheHostWouldName) {
    TempDir dir;
    write(dir / "in.jsonl", R"({"heurId": 3, "timestamp": 1})"
                            "\n");
    std::string windows = "Z:" + (dir / "log");
    std::replace(windows.begin(), windows.end(), '/', '\\');
    const std::string log = "log: " + windows + "\\zd.db (" + (dir / "log/zd.db") + ")";
    for (const std::string& named : {windows, "\\\\?\\" + windows, dir / "log"}) {
        SCOPED_TRACE(named);
        const Output out = RunZdhost({"--dir", named, "replay", dir / "in.jsonl"});
        ASSERT_EQ(0, out.exitCode) << out.text;
        EXPECT_EQ(1u, LinesStartingWith(out, log).size()) << out.text;
        EXPECT_EQ(1u, Summary(out)["active"]) << "one log, whichever form names it: the repeat folds";
    }
    // A well-formed command line with a directory that cannot be used gives exit code 1, not the 2
    // that goes with the usage text.
    const Output other = RunZdhost({"--dir", "C:\\data", "replay", dir / "in.jsonl"});
    EXPECT_EQ(1, other.exitCode);
    EXPECT_NE(std::string::npos, other.text.find("zdhost: bad directory C:\\data")) << other.text;
}

TEST(Replay, ProgressGoesOnlyToATerminal) {
    TempDir dir;
    std::string file;
    for (int i = 0; i < 50; ++i) file += R"({"heurId": 3, "timestamp": )" + std::to_string(i) + "}\n";
    file += "not json";  // the last line without its newline counts too
    write(dir / "in.jsonl", file);

    const Output shown = RunZdhostOnTerminal({"--dir", dir / "log", "replay", dir / "in.jsonl"});
    EXPECT_EQ(1, shown.exitCode) << shown.text;
    // The carriage return and ESC [K go back to the start of the line and clear it before the new
    // text. 50 records and the unfinished last line make 51. The \r before the newline is optional
    // because a terminal may turn \n into \r\n.
    EXPECT_TRUE(
        std::regex_search(shown.text, std::regex(R"(\r\x1b\[Kreplay: 51 of 51 lines, \d+ lines/s\r?\n)")))
        << shown.text;
    EXPECT_EQ(std::string::npos, shown.text.find("summary:")) << "the report stays on standard output";
    // In a terminal run, lines holds what went to standard output, so a copy with empty text shows
    // that the summary is found there.
    EXPECT_EQ(50u, Summary(Output{0, "", shown.lines})["saved"]);

    // Standard error a pipe, or the terminal shared with the trace lines: nothing extra.
    const Output piped = RunZdhost({"--dir", dir / "log", "replay", dir / "in.jsonl"});
    EXPECT_EQ(std::string::npos, piped.text.find("lines/s")) << piped.text;
    const Output traced =
        RunZdhostOnTerminal({"--dir", dir / "log", "--trace", "300", "replay", dir / "in.jsonl"});
    EXPECT_EQ(std::string::npos, traced.text.find("lines/s")) << traced.text;
}

TEST(Trace, LinesAtAndBelowTheLevelArePrinted) {
    TempDir dir;
    write(dir / "in.jsonl", R"({"heurId": 3, "verdict": "v"})"
                            "\n");
    const std::string save = "\tzd::Zandrel::SaveDetectInfo\t";
    const std::string verify = "\tzd::Zandrel::Verify\t";
    // The flags say whether lines of that level must appear; both directions are checked, so an
    // unexpected line fails as well. A higher level prints more: 800 includes the lines of 700.
    struct Case {
        std::vector<std::string> trace;
        bool lifecycle;  // level 700
        bool perCall;    // level 800
    };
    const Case cases[] = {
        {{}, false, false}, {{"--trace", "700"}, true, false}, {{"--trace", "800"}, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace.empty() ? "no trace" : c.trace[1]);
        std::vector<std::string> args = c.trace;
        args.insert(args.end(), {"--dir", dir.Path().string(), "replay", dir / "in.jsonl"});
        const Output out = RunZdhost(args);
        ASSERT_EQ(0, out.exitCode) << out.text;
        EXPECT_EQ(c.lifecycle, !LinesStartingWith(out, "[700] zd" + verify).empty()) << out.text;
        EXPECT_EQ(c.perCall, !LinesStartingWith(out, "[800] zd" + save).empty()) << out.text;
        for (const std::string& line : LinesStartingWith(out, "[")) {
            // stoul reads the digits after the bracket and stops at the closing one. Without
            // --trace, a line starting with a bracket is already a failure, and the short circuit
            // keeps trace[1] from being read.
            EXPECT_FALSE(c.trace.empty() || std::stoul(line.substr(1)) > std::stoul(c.trace[1])) << line;
        }
    }
}

class ListTest : public ::testing::Test {
protected:
    // 25 records: heuristic 1 for the even time stamps, 2 for the odd, saved newest first so
    // that the order of the pages is the library's, not the file's.
    void SetUp() override {
        std::string file;
        // Each line has its own object path, so none of them fold. Stamps 2 to 24 give heuristic 1
        // its 12 records and stamps 1 to 25 give heuristic 2 its 13.
        for (int ts = 25; ts >= 1; --ts) {
            file += R"({"heurId": )" + std::to_string(ts % 2 == 0 ? 1 : 2) + R"(, "timestamp": )" +
                    std::to_string(ts) + R"(, "dstObject": {"path": "C:\\f)" + std::to_string(ts) + R"("}})" +
                    "\n";
        }
        write(dir / "in.jsonl", file);
        const Output replay = RunZdhost({"--dir", dir.Path().string(), "replay", dir / "in.jsonl"});
        // A fatal failure in SetUp keeps the test body from running, so no test reads a
        // half-filled log.
        ASSERT_EQ(0, replay.exitCode) << replay.text;
    }

    // The time stamps of the rows of one page.
    std::vector<std::uint64_t> page(const std::vector<std::string>& args, Output& out) {
        std::vector<std::string> all{"--dir", dir.Path().string(), "list"};
        all.insert(all.end(), args.begin(), args.end());
        out = RunZdhost(all);
        std::vector<std::uint64_t> stamps;
        // Matches record rows by their four leading numbers, the fourth being the time stamp.
        // Headings and the count lines do not fit the pattern and are passed over.
        static const std::regex row(R"(^ +\d+ +\d+ +\d+ +(\d+)  .*)");
        for (const std::string& line : out.lines) {
            std::smatch m;
            if (std::regex_match(line, m, row)) stamps.push_back(std::stoull(m[1].str()));
        }
        return stamps;
    }

    // The framework builds a new fixture for each test, so each has its own directory and log.
    TempDir dir;
};

TEST_F(ListTest, PagesAsAsked) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::uint64_t> stamps;
        std::string range;  // the "records" line, or "" when the page is empty
        bool next;
    };
    // The offset counts within the filtered records. For heuristic 1 with offset 2 and limit 4,
    // stamps 2 and 4 are passed over and 6 to 12 shown: records 3 to 6 of 12, with more to come. A
    // page past the end is an ordinary answer with exit code 0.
    const Case cases[] = {
        {{"--limit", "10"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "records 1-10 of 25", true},
        {{"--limit", "10", "--offset", "20"}, {21, 22, 23, 24, 25}, "records 21-25 of 25", false},
        {{"--limit", "10", "--offset", "30"}, {}, "", false},
        {{"--heur", "1", "--limit", "4", "--offset", "2"}, {6, 8, 10, 12}, "records 3-6 of 12", true},
        {{"--heur", "2"}, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25}, "records 1-13 of 13", false},
        {{"--heur", "9"}, {}, "", false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        Output out;
        EXPECT_EQ(c.stamps, page(c.args, out)) << out.text;
        EXPECT_EQ(0, out.exitCode) << out.text;
        if (c.range.empty()) {
            EXPECT_EQ(1u, LinesStartingWith(out, "no records at offset").size()) << out.text;
        } else {
            EXPECT_EQ(1u, LinesStartingWith(out, c.range).size()) << out.text;
        }
        EXPECT_EQ(c.next, !LinesStartingWith(out, "next page: --offset").empty()) << out.text;
    }
}

TEST_F(ListTest, NamesTheHeuristicsDetectionCount) {
    Output out;
    // The page holds one row, so the 12 in the heading can only come from the whole of the
    // heuristic's records. Each was saved once, hence 12 detections.
    page({"--heur", "1", "--limit", "1"}, out);
    EXPECT_EQ(1u, LinesStartingWith(out, "active records of heuristic 1: 12 (12 detections)").size())
        << out.text;
}

TEST(List, ADirectoryWithoutALogIsRefusedAndNotCreated) {
    TempDir dir;
    const std::string missing = dir / "nothing";
    const Output out = RunZdhost({"--dir", missing, "list"});
    EXPECT_EQ(1, out.exitCode);
    EXPECT_NE(std::string::npos, out.text.find("no detection log at " + missing + "/zd.db")) << out.text;
    // Listing only reads, so a mistyped directory must not leave an empty log behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(CommandLine, MistakesAreRefusedWithTheUsage) {
    // In order: no command, an unknown one, a missing file, a spare argument, two values out of
    // range, an option that belongs to another command, an option without its value, and an
    // unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"replay"},
        {"demo", "extra"},
        {"list", "--limit", "0"},
        {"list", "--offset", "-1"},
        {"demo", "--heur", "1"},
        {"demo", "--trace"},
        {"demo", "--colour", "on"},
    };
    for (const auto& args : cases) {
        std::string name;
        for (const std::string& a : args) name += a + " ";
        SCOPED_TRACE(name);
        const Output out = RunZdhost(args);
        // Exit code 2 is kept for command line mistakes; a command that was understood but failed
        // gives 1.
        EXPECT_EQ(2, out.exitCode) << out.text;
        EXPECT_NE(std::string::npos, out.text.find("usage: zdhost")) << out.text;
    }
}

TEST(CommandLine, ALibraryThatCannotBeLoadedIsNamed) {
    TempDir dir;
    // The file exists but is plain text, so it is the loading that fails and not the search for
    // the file.
    write(dir / "libfake.so", "not a library");
    const Output out = RunZdhost({"--lib", dir / "libfake.so", "--dir", dir.Path().string(), "demo"});
    EXPECT_EQ(1, out.exitCode);
    EXPECT_NE(std::string::npos, out.text.find("cannot load " + (dir / "libfake.so"))) << out.text;
}

}  // namespace
