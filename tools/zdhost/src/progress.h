#pragma once
// The progress of a long command, for a person watching a terminal: one line redrawn in place,
// "replay: 41000 of 80000 lines, 612 lines/s", and the last state left standing at the end.
// Nothing at all is written when the stream is not a terminal, so piped and logged output stays
// as it was.

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zdhost {

class Progress {
public:
    // Whether `stream` is a terminal that `other` does not write to as well: lines of another
    // stream would break the line redrawn in place. A caller counts the total only then.
    static bool Watched(std::FILE* stream, std::FILE* other);

    // Shows progress on `stream` (null: never).
    Progress(std::FILE* stream, const char* what, std::uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool Shown() const { return m_stream != nullptr; }
    // `done` of the total are through; redrawn at most a few times a second.
    void Step(std::uint64_t done);
    // Draws the final state and ends its line; later steps draw nothing.
    void Finish();

private:
    void draw(std::chrono::steady_clock::time_point now);

    std::FILE* m_stream;  // null: not a terminal, or finished
    const char* m_what;
    std::uint64_t m_total;
    std::uint64_t m_done = 0;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_drawn;
};

}  // namespace zdhost
