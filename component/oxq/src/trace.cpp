/*
 * Leases a buffer from the tracer for one trace record, lets a stream write into it and commits it
 * when the Record is destroyed. Stream and record share m_holder, where the tracer puts a new
 * buffer when the stream has to grow.
 */
#include <component/oxq/rtl/trace.h>

#include <utility>

namespace oxq::trace {

namespace {

bool lease(ITracer* tracer, std::uint32_t level, TraceRecordHolder& holder) noexcept {
    if (!tracer) {
        return false;
    }
    holder.buffer = nullptr;
    const result_t res = tracer->GetRecordBuffer(level, &holder, detail::TraceStream::InitialCapacity);
    if (res != 0 || !holder.buffer) {
        // Anything short of exactly 0 with a buffer is a refusal; such a buffer is not ours to use.
        holder.buffer = nullptr;
        return false;
    }
    holder.tracer = tracer;
    return true;
}

}  // namespace

// lease fills m_holder before m_stream reads it, so m_granted has to be declared ahead of
// m_stream.
Record::Record(ITracer* tracer, Level level) noexcept
    : m_granted(lease(tracer, LevelNumber(level), m_holder)), m_stream(m_holder) {}

Record::~Record() {
    if (!m_granted) {
        return;
    }
    const std::uint32_t length = m_stream.Detach();
    // A failed growth can leave the holder without a buffer, and then there is nothing to commit.
    if (char* buffer = std::exchange(m_holder.buffer, nullptr)) {
        m_holder.tracer->CommitRecord(buffer, length);
    }
}

detail::TraceStream& Record::Line(const char* function) noexcept {
    m_stream.WriteRaw(ModuleName, sizeof ModuleName - 1);
    m_stream.WriteRaw("\t", 1);
    return m_stream.WriteFunctionName(function);
}

}  // namespace oxq::trace
