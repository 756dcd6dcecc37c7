#pragma once
// The host framework services the component reaches through the service locator.
// Slots that the component never calls are declared so the table keeps its order.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/string_fwd.h>

namespace oxq {

struct ITracer;

// Lease of one trace record: the tracer writes `buffer`; the trace site sets `tracer`.
struct TraceRecordHolder {
    char* buffer = nullptr;
    ITracer* tracer = nullptr;
};

struct IServiceLocator : IObject {
    // The second argument is always 0. On failure the target must stay null.
    virtual result_t OXQ_STDCALL GetInterface(iid_t iid, std::uint32_t reserved,
                                              void** object) = 0;  // slot 3

protected:
    ~IServiceLocator() = default;
};

struct ITracer : IObject {
    static constexpr iid_t IID = 0x6EF3329B;
    // Level 1000 in the level place asks to enlarge the holder's buffer to `size`, keeping its bytes.
    static constexpr std::uint32_t GrowLevel = 1000;
    virtual result_t OXQ_STDCALL GetRecordBuffer(std::uint32_t level, TraceRecordHolder* holder,
                                                 std::uint32_t size) = 0;               // slot 3
    virtual result_t OXQ_STDCALL CommitRecord(char* buffer, std::uint32_t length) = 0;  // slot 4

protected:
    ~ITracer() = default;
};

struct IAllocator : IObject {
    static constexpr iid_t IID = 0x9CCA5603;
    virtual void* OXQ_STDCALL Alloc(std::uint32_t size) = 0;                   // slot 3
    virtual void* OXQ_STDCALL Reserved4(void* block, std::uint32_t size) = 0;  // slot 4, never called
    virtual result_t OXQ_STDCALL Free(void* block) = 0;                        // slot 5

protected:
    ~IAllocator() = default;
};

struct IEnvironment : IObject {
    static constexpr iid_t IID = 0x6DD4BCBB;
    virtual result_t OXQ_STDCALL ExpandEnvironmentVars(const char16_t* source,
                                                       string16_t& destination) = 0;  // slot 3

protected:
    ~IEnvironment() = default;
};

struct IObjectFactoryRegistry : IObject {
    static constexpr iid_t IID = 0x0FF1D94D;
    virtual result_t OXQ_STDCALL Reserved3() = 0;                                                // slot 3
    virtual result_t OXQ_STDCALL Reserved4() = 0;                                                // slot 4
    virtual result_t OXQ_STDCALL GetObjectFactory(clsid_t clsid, IObjectFactory** factory) = 0;  // slot 5

protected:
    ~IObjectFactoryRegistry() = default;
};

#define OXQ_CLSID_THREADPOOL 0x1B494082u

struct IThreadPool : IObject {
    static constexpr iid_t IID = 0x0BAD44EB;
    virtual result_t OXQ_STDCALL Init(std::uint32_t a = 0, std::uint32_t b = 0) = 0;        // slot 3
    virtual result_t OXQ_STDCALL Reserved4() = 0;                                           // slot 4
    virtual result_t OXQ_STDCALL Reserved5() = 0;                                           // slot 5
    virtual result_t OXQ_STDCALL AddTask(IRunnable* task, std::uint32_t reserved = 0) = 0;  // slot 6
    virtual result_t OXQ_STDCALL Reserved7() = 0;                                           // slot 7
    virtual result_t OXQ_STDCALL Reserved8() = 0;                                           // slot 8
    virtual result_t OXQ_STDCALL Reserved9() = 0;                                           // slot 9
    virtual result_t OXQ_STDCALL Reserved10() = 0;                                          // slot 10
    virtual result_t OXQ_STDCALL Deinit() = 0;                                              // slot 11
    virtual result_t OXQ_STDCALL Stop() = 0;                                                // slot 12

protected:
    ~IThreadPool() = default;
};

}  // namespace oxq
