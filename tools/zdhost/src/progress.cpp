/*
 * Redraws one status line on a terminal while a long command runs. The caller asks Watched first
 * and passes a null stream when the answer is no, which turns Step and Finish into no-ops. Step
 * stores the count and redraws once 200 ms have passed since the last drawing. Finish draws the
 * last count and clears the stream, so the destructor's own call to it then does nothing.
 */
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>

namespace zdhost {

namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(200);

}  // namespace

bool Progress::Watched(std::FILE* stream, std::FILE* other) {
    if (isatty(fileno(stream)) != 1) return false;
    struct stat mine {};
    struct stat theirs {};
    if (isatty(fileno(other)) != 1 || fstat(fileno(stream), &mine) != 0 ||
        fstat(fileno(other), &theirs) != 0) {
        return true;
    }
    // Two streams on one terminal share its device number, so stderr and stdout in the same window
    // give false.
    return mine.st_rdev != theirs.st_rdev;
}

Progress::Progress(std::FILE* stream, const char* what, std::uint64_t total)
    : m_stream(stream),
      m_what(what),
      m_total(total),
      m_start(std::chrono::steady_clock::now()),
      m_drawn(m_start) {}

Progress::~Progress() {
    Finish();
}

void Progress::Step(std::uint64_t done) {
    if (m_stream == nullptr) return;
    m_done = done;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_drawn >= RedrawInterval) draw(now);
}

void Progress::Finish() {
    if (m_stream == nullptr) return;
    draw(std::chrono::steady_clock::now());
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
    m_stream = nullptr;
}

void Progress::draw(std::chrono::steady_clock::time_point now) {
    m_drawn = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // Carriage return and erase to the end of the line: the line is redrawn in place.
    std::fprintf(m_stream, "\r\033[K%s: %" PRIu64 " of %" PRIu64 " lines", m_what, m_done, m_total);
    if (seconds > 0) std::fprintf(m_stream, ", %.0f lines/s", static_cast<double>(m_done) / seconds);
    std::fflush(m_stream);
}

}  // namespace zdhost
