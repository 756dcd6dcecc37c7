#pragma once
// One detection read from a JSON object with the members of DetectInfo:
//   {"heurId": 101, "heurSubId": 2, "userId": "<hex>",
//    "srcObject": {"path": "C:\\x.doc", "hash": "<hex>"}, "dstObject": {...},
//    "srcProcess": {...}, "dstProcess": {...},
//    "verdict": "text", "timestamp": 1234, "data": "<hex>"}
// heurId is required; a member left out is empty (or 0).

#include <interfaces/event_records.h>

#include <string>
#include <string_view>

namespace zdhost {

// Fills `info` from one line of JSON; false with `error` for malformed JSON, a member of another
// name or type, a number out of range, or bad hex. `info` is only written on success.
bool DetectFromJson(std::string_view line, zd::DetectInfo& info, std::string& error);

}  // namespace zdhost
