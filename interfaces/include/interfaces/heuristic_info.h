#pragma once
// The host's service that is told when the heuristic information (the rule files) has changed.

#include <component/oxq/rtl/iobject.h>

namespace vx {

struct IHeuristicInfoChangedNotifier : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x41A5431B;
    // The result is not read.
    virtual oxq::result_t OXQ_STDCALL NotifyHeuristicInfoChanged() = 0;  // slot 3

protected:
    ~IHeuristicInfoChangedNotifier() = default;
};

}  // namespace vx
