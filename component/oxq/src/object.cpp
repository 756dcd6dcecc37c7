/*
 * Resolves an interface id against an object's map by linear scan: id 0 selects the first entry,
 * an empty map or unknown id gives null.
 */
#include <component/oxq/rtl/object.h>

namespace oxq::detail {

void* FindInterface(const InterfaceEntry* map, std::size_t count, void* object, iid_t iid) noexcept {
    if (count == 0) {
        return nullptr;
    }
    if (iid == 0) {
        return map[0].cast(object);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (map[i].iid == iid) {
            return map[i].cast(object);
        }
    }
    return nullptr;
}

}  // namespace oxq::detail
