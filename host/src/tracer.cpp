/*
 * Lends out memory for trace records and keeps the finished records as lines. GetRecordBuffer
 * allocates a block and enters it in m_leases with its level and size, grow may replace it by a
 * larger one, and CommitRecord ends the lease, copies the text into m_lines and frees the block.
 * Misuse by a caller is noted in m_errors. All of this state is guarded by m_lock, while the echo
 * callback runs outside it.
 */
#include <host/tracer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {
// malloc(0) may answer null; a lease is never empty.
std::uint32_t blockSize(std::uint32_t size) {
    return std::max<std::uint32_t>(size, 1);
}
}  // namespace

Tracer::~Tracer() {
    // Blocks still in the map were never committed, so they are freed here.
    for (auto& [buffer, lease] : m_leases) {
        std::free(buffer);
    }
}

oxq::result_t OXQ_STDCALL Tracer::GetRecordBuffer(std::uint32_t level, oxq::TraceRecordHolder* holder,
                                                  std::uint32_t size) {
    if (holder == nullptr) {
        std::lock_guard guard(m_lock);
        m_errors.emplace_back("GetRecordBuffer: null holder");
        return res::InvalidArgument;
    }
    // GrowLevel marks a request to enlarge the holder's buffer, not a record level. grow takes
    // m_lock itself, so it is called before the lock below.
    if (level == GrowLevel) {
        return grow(holder, size);
    }
    std::lock_guard guard(m_lock);
    if (!granted(level)) {
        holder->buffer = nullptr;
        return res::False;
    }
    auto* buffer = static_cast<char*>(std::malloc(blockSize(size)));
    if (buffer == nullptr) {
        holder->buffer = nullptr;
        return res::OutOfMemory;
    }
    m_leases[buffer] = Lease{level, blockSize(size)};
    holder->buffer = buffer;
    return res::Ok;
}

oxq::result_t Tracer::grow(oxq::TraceRecordHolder* holder, std::uint32_t size) {
    std::lock_guard guard(m_lock);
    m_growSizes.push_back(size);
    // A null buffer is never a key, so it ends here as not leased.
    auto found = m_leases.find(holder->buffer);
    if (found == m_leases.end()) {
        m_errors.emplace_back("GetRecordBuffer: growth of a buffer that was not leased");
        return res::InvalidArgument;
    }
    if (m_refuseGrowth) {
        return res::OutOfMemory;
    }
    const Lease lease = found->second;
    // The block never shrinks: with a lease of 64, asking for 32 changes nothing and asking for
    // 128 reallocates. It also means realloc is never given size 0.
    if (size <= lease.size) {
        return res::Ok;  // already large enough
    }
    // realloc keeps the bytes; on failure the old block stays valid and leased.
    auto* grown = static_cast<char*>(std::realloc(holder->buffer, size));
    if (grown == nullptr) {
        return res::OutOfMemory;
    }
    // Erased before the insert because realloc may return the same address; the other order would
    // then delete the new entry.
    m_leases.erase(found);
    m_leases[grown] = Lease{lease.level, size};
    holder->buffer = grown;
    return res::Ok;
}

// The text needs no terminator, as `length` sets its end. A length of 20 on a lease of 16 is noted
// as an error, yet the first 16 bytes are kept and the result is Ok.
oxq::result_t OXQ_STDCALL Tracer::CommitRecord(char* buffer, std::uint32_t length) {
    Echo echo;
    Line line;
    {
        std::lock_guard guard(m_lock);
        auto found = m_leases.find(buffer);
        if (found == m_leases.end()) {
            m_errors.emplace_back("CommitRecord: buffer that was not leased");
            return res::InvalidArgument;
        }
        const Lease lease = found->second;
        // The lease ends before the block is freed, so a repeated commit finds no entry and never
        // reads freed memory.
        m_leases.erase(found);
        if (length > lease.size) {
            m_errors.emplace_back("CommitRecord: length beyond the leased buffer");
            length = lease.size;
        }
        line = Line{lease.level, std::string(buffer, length)};
        std::free(buffer);
        m_lines.push_back(line);
        echo = m_echo;
    }
    // Uses local copies after unlocking, so the callback may call the tracer. Commits on different
    // threads can therefore echo in another order than m_lines holds.
    if (echo) echo(line.level, line.text);
    return res::Ok;
}

// The caller holds m_lock. With a maximum of 3 and level 2 refused, levels 1 and 3 pass while 2
// and 4 do not.
bool Tracer::granted(std::uint32_t level) const {
    return level <= m_maxLevel && !m_refused.contains(level);
}

// Affects later requests only; a buffer already leased at this level can still grow and be
// committed.
void Tracer::RefuseLevel(std::uint32_t level) {
    std::lock_guard guard(m_lock);
    m_refused.insert(level);
}

void Tracer::AllowLevel(std::uint32_t level) {
    std::lock_guard guard(m_lock);
    m_refused.erase(level);
}

void Tracer::SetMaxLevel(std::uint32_t level) {
    std::lock_guard guard(m_lock);
    m_maxLevel = level;
}

// While set, growth of a leased buffer fails even if the block is already large enough.
void Tracer::RefuseGrowth(bool refuse) {
    std::lock_guard guard(m_lock);
    m_refuseGrowth = refuse;
}

void Tracer::SetEcho(Echo echo) {
    std::lock_guard guard(m_lock);
    m_echo = std::move(echo);
}

Tracer::Echo Tracer::StderrEcho() {
    return [](std::uint32_t level, std::string_view text) {
        // The precision bounds the output, since a string_view need not end in a null character.
        std::fprintf(stderr, "[%u] %.*s\n", level, static_cast<int>(text.size()), text.data());
    };
}

std::vector<Tracer::Line> Tracer::Lines() const {
    std::lock_guard guard(m_lock);
    return m_lines;
}

std::vector<std::string> Tracer::LinesAt(std::uint32_t level) const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> texts;
    for (const Line& line : m_lines) {
        if (line.level == level) texts.push_back(line.text);
    }
    return texts;
}

// Leases, level settings and the echo stay, so a buffer leased earlier can still add a line
// afterwards.
void Tracer::Clear() {
    std::lock_guard guard(m_lock);
    m_lines.clear();
    m_growSizes.clear();
    m_errors.clear();
}

std::uint32_t Tracer::GrowCalls() const {
    std::lock_guard guard(m_lock);
    return static_cast<std::uint32_t>(m_growSizes.size());
}

std::vector<std::uint32_t> Tracer::GrowSizes() const {
    std::lock_guard guard(m_lock);
    return m_growSizes;
}

// Zero means that every buffer handed out has been committed.
std::size_t Tracer::OutstandingLeases() const {
    std::lock_guard guard(m_lock);
    return m_leases.size();
}

std::vector<std::string> Tracer::Errors() const {
    std::lock_guard guard(m_lock);
    return m_errors;
}

}  // namespace host
