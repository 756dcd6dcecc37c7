#pragma once
// The stand-in host of the core's unit tests: a locator with a tracer and an allocator, and the
// module-wide tracer filled from it for the test's life, as a live main object would.

#include <component/oxq/rtl/module_state.h>
#include <core/module_tracer_ref.h>
#include <host/allocator.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/tracer.h>

#include <optional>
#include <string>
#include <vector>

namespace zd::test {

struct Scenario {
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    host::Ref<host::Allocator> allocator = host::make<host::Allocator>();

    Scenario() {
        locator->Add<oxq::ITracer>(tracer.get());
        locator->Add<oxq::IAllocator>(allocator.get());
    }

    // Fills the module-wide tracer from the locator until DropModuleTracer.
    void ShareModuleTracer() { m_share.emplace(locator.get()); }
    void DropModuleTracer() { m_share.reset(); }

    // The messages (text after "zd", TAB, function, TAB) traced at `level` under `function`.
    std::vector<std::string> Messages(std::uint32_t level, const std::string& function) const {
        const std::string head = "zd\t" + function + "\t";
        std::vector<std::string> found;
        for (const std::string& line : tracer->LinesAt(level)) {
            if (line.compare(0, head.size(), head) == 0) found.push_back(line.substr(head.size()));
        }
        return found;
    }

private:
    std::optional<ModuleTracerRef> m_share;
};

}  // namespace zd::test
