// The test binary's module translation unit: it defines the serialization statics exactly as
// the library's module does, so they are completed when the binary loads.
#include <statistics/ser_statics.inc>
