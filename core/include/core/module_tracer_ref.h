#pragma once
// One share of the module-wide tracer, held by every live main object. The first share fills the
// module-wide tracer from its service locator; the last one given back releases and empties it.

#include <component/oxq/rtl/services.h>

class ModuleTracerRef {
public:
    // Takes a share under the tracer lock; while the module-wide tracer is empty, asks `locator`
    // for a tracer to fill it (a refusal leaves it empty for the next share to try). Never fails.
    explicit ModuleTracerRef(oxq::IServiceLocator* locator) noexcept;
    // Gives the share back; the last one releases the module-wide tracer. Never fails.
    ~ModuleTracerRef();

    ModuleTracerRef(const ModuleTracerRef&) = delete;
    ModuleTracerRef& operator=(const ModuleTracerRef&) = delete;
};
