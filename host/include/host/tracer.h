#pragma once
// The stand-in tracer: leases record buffers by level, honours the growth call (level 1000),
// and keeps every committed line with the level of its lease so tests can check what was traced.

#include <component/oxq/rtl/services.h>
#include <host/ref_counted.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class Tracer final : public RefCounted<Tracer, oxq::ITracer> {
public:
    struct Line {
        std::uint32_t level = 0;
        std::string text;
    };
    using Echo = std::function<void(std::uint32_t level, std::string_view text)>;

    Tracer() = default;
    ~Tracer();  // frees leases never committed

    // First lease (any level but 1000): a granted level gets a fresh buffer of at least `size`
    // bytes in holder->buffer and answers 0; a refused level answers False and leaves the buffer
    // null. Growth (level 1000): the holder's leased buffer is enlarged to at least `size` bytes
    // keeping its bytes, and 0 is answered; when growth is refused, or memory runs out, the
    // answer is OutOfMemory and the holder keeps its old buffer, still leased and still valid,
    // so the stream can go on in it and commit it. A growth call for a buffer this tracer did
    // not lease answers InvalidArgument and is recorded in Errors. Thread-safe.
    oxq::result_t OXQ_STDCALL GetRecordBuffer(std::uint32_t level, oxq::TraceRecordHolder* holder,
                                              std::uint32_t size) override;
    // Captures `length` bytes of a leased buffer as one line at the lease's level and frees the
    // buffer. An unknown buffer answers InvalidArgument and is left alone; a length beyond the
    // buffer is cut to the buffer; both are recorded in Errors.
    oxq::result_t OXQ_STDCALL CommitRecord(char* buffer, std::uint32_t length) override;

    // Levels: a level is granted unless it is refused one by one or lies above the maximum.
    void RefuseLevel(std::uint32_t level);
    void AllowLevel(std::uint32_t level);
    void SetMaxLevel(std::uint32_t level);
    // Growth calls answer OutOfMemory while set.
    void RefuseGrowth(bool refuse);
    // Called with each committed line, outside the tracer's lock; empty to stop echoing.
    void SetEcho(Echo echo);
    // An echo that writes each line to stderr.
    static Echo StderrEcho();

    std::vector<Line> Lines() const;
    std::vector<std::string> LinesAt(std::uint32_t level) const;
    void Clear();  // forgets lines, growth calls and errors; leases stay valid

    std::uint32_t GrowCalls() const;               // GetRecordBuffer calls with level 1000
    std::vector<std::uint32_t> GrowSizes() const;  // the size asked by each of them
    std::size_t OutstandingLeases() const;         // leased and not yet committed
    std::vector<std::string> Errors() const;       // misuse of the contract, in order

private:
    struct Lease {
        std::uint32_t level = 0;
        std::uint32_t size = 0;
    };

    bool granted(std::uint32_t level) const;
    oxq::result_t grow(oxq::TraceRecordHolder* holder, std::uint32_t size);

    mutable std::mutex m_lock;
    std::map<char*, Lease> m_leases;
    std::vector<Line> m_lines;
    std::set<std::uint32_t> m_refused;
    std::uint32_t m_maxLevel = UINT32_MAX;
    bool m_refuseGrowth = false;
    std::vector<std::uint32_t> m_growSizes;
    std::vector<std::string> m_errors;
    Echo m_echo;
};

}  // namespace host
