#pragma once
// Trace sites. A line is leased from a tracer at a level and formatted only when the tracer grants
// it, straight into the tracer's buffer:
//
//   OXQ_TRACE(m_tracer, oxq::trace::levels::Info, "zd::Storage::SaveDetectInfo")
//       << static_cast<const void*>(this) << ", heurId: " << heurId;
//
// writes "zd", TAB, the function name, TAB, then the pieces, and hands the line back at the end of
// the statement. When the tracer is null or refuses the level, none of the pieces is evaluated.
// Pieces: narrow text (null writes "(null)"), integers, bool (as 0 or 1), object pointers (as
// "0x..."), trace::Result{code} (8 hex digits), trace::Utf16{text, length}, trace::Utf16z{text},
// trace::SetWidth(n), trace::SetPrecision(n), trace::SetFill{c}, and the flag setters trace::Hex,
// Dec, Oct, ShowBase, NoShowBase, Left, Right, Internal. Types of other pieces bring their own
// `operator<<(oxq::trace::detail::TraceStream&, const T&)`.
//
// The main object traces through its own tracer; every other piece through
// oxq::module::GetTracer().

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/trace_level.h>
#include <component/oxq/rtl/trace_stream.h>

#include <cstdint>

namespace oxq::trace {

// The component's name at the head of every line it traces.
inline constexpr char ModuleName[] = "zd";

// One leased record, handed back when the Record is destroyed. Lives on the trace site's stack.
class Record {
public:
    // Leases a record of TraceStream::InitialCapacity bytes at `level`; granted only when the
    // tracer answers exactly 0 with a buffer. A null tracer grants nothing.
    Record(ITracer* tracer, Level level) noexcept;
    // A granted record still holding a buffer is committed with the length written.
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    explicit operator bool() const noexcept { return m_granted; }

    // The stream over the record. Writes nothing when the record was not granted.
    detail::TraceStream& Stream() noexcept { return m_stream; }
    // Starts a component line: ModuleName, TAB, the function name and TAB (null: no name, no TAB).
    detail::TraceStream& Line(const char* function) noexcept;

private:
    TraceRecordHolder m_holder;
    bool m_granted;
    detail::TraceStream m_stream;
};

}  // namespace oxq::trace

#if defined(OXQ_TRACE_SITES_REMOVED)

// Measurement builds only: the sites still compile, in a branch that never runs, so nothing of
// them is left in the code, not even the tracer and level expressions.
#define OXQ_TRACE(tracer, level, function) \
    if (true) {                            \
    } else                                 \
        ::oxq::trace::Record((tracer), (level)).Line(function)

#define OXQ_TRACE_RECORD(tracer, level) \
    if (true) {                         \
    } else                              \
        ::oxq::trace::Record((tracer), (level)).Stream()

#else

// A component trace line: "zd", TAB, `function`, TAB, then the pieces streamed after the macro.
// `tracer` and `level` are evaluated once. Safe as the body of an unbraced if/else.
#define OXQ_TRACE(tracer, level, function)                                           \
    if (::oxq::trace::Record oxqTraceRecord_{(tracer), (level)}; !oxqTraceRecord_) { \
    } else                                                                           \
        oxqTraceRecord_.Line(function)

// A bare record without module or function name, for lines that carry neither.
#define OXQ_TRACE_RECORD(tracer, level)                                              \
    if (::oxq::trace::Record oxqTraceRecord_{(tracer), (level)}; !oxqTraceRecord_) { \
    } else                                                                           \
        oxqTraceRecord_.Stream()

#endif
