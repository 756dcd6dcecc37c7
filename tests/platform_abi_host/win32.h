/*
 * Declares by hand the types, constants and imports needed to call kernel32 without the platform's
 * own headers. Nothing checks these declarations against the system, so a wrong width, field order
 * or calling convention still compiles and fails only at run time.
 */
#pragma once
// The few kernel32 functions this host uses, declared as the platform's headers declare them
// (kernel32.def lists the same names for the import library).

typedef unsigned int DWORD;
typedef int BOOL;
typedef void* HANDLE;
// Pointer-sized on the platform, so 32 bits here fits only a 32-bit target.
typedef unsigned int SIZE_T;

// The system fills this in, so offsets must match its layout: with 4-byte pointers and longs, 5 *
// 4 + 15 * 4 = 80 bytes.
struct EXCEPTION_RECORD {
    DWORD code;
    DWORD flags;
    EXCEPTION_RECORD* next;
    void* address;
    // Only this many leading entries of `information` are meaningful.
    DWORD parameterCount;
    unsigned long information[15];
};
struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* record;
    void* context;
};
// Returning 0 passes the exception to the next handler; -1 resumes execution at the fault.
typedef long(__stdcall* VectoredHandler)(EXCEPTION_POINTERS*);
typedef DWORD(__stdcall* ThreadStart)(void*);

// The caller provides the storage and the system writes all of it: a shorter struct would let
// InitializeCriticalSection overwrite its neighbours.
struct CRITICAL_SECTION {
    void* debugInfo;
    long lockCount;
    long recursionCount;
    HANDLE owningThread;
    HANDLE lockSemaphore;
    unsigned long spinCount;
};

// The cast wraps -11 to 0xFFFFFFF5, the unsigned form GetStdHandle takes.
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define INFINITE 0xFFFFFFFFu

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* nameOrOrdinal);
__declspec(dllimport) DWORD __stdcall GetLastError();
__declspec(dllimport) HANDLE __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE heap, DWORD flags, void* block);
// A null block checks the whole heap instead of one allocation.
__declspec(dllimport) BOOL __stdcall HeapValidate(HANDLE heap, DWORD flags, const void* block);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL
    __stdcall WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) __attribute__((noreturn)) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
// `size` counts wchar_t, not bytes; a result larger than it means the buffer was too small.
__declspec(dllimport) DWORD __stdcall GetTempPathW(DWORD size, wchar_t* buffer);
__declspec(dllimport) DWORD __stdcall GetCurrentProcessId();
__declspec(dllimport) BOOL __stdcall DeleteFileW(const wchar_t* name);
__declspec(dllimport) BOOL __stdcall CopyFileW(const wchar_t* from, const wchar_t* to, BOOL failIfExists);
__declspec(dllimport) BOOL __stdcall RemoveDirectoryW(const wchar_t* name);
__declspec(dllimport) BOOL __stdcall IsBadReadPtr(const void* p, SIZE_T size);
__declspec(dllimport) void* __stdcall AddVectoredExceptionHandler(DWORD first, VectoredHandler handler);
__declspec(dllimport) HANDLE __stdcall CreateThread(void* security, SIZE_T stack, ThreadStart start,
                                                    void* arg, DWORD flags, DWORD* id);
__declspec(dllimport) HANDLE
    __stdcall CreateEventW(void* security, BOOL manualReset, BOOL initial, const wchar_t* name);
__declspec(dllimport) BOOL __stdcall SetEvent(HANDLE event);
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE handle, DWORD milliseconds);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) void __stdcall InitializeCriticalSection(CRITICAL_SECTION* section);
__declspec(dllimport) void __stdcall EnterCriticalSection(CRITICAL_SECTION* section);
__declspec(dllimport) void __stdcall LeaveCriticalSection(CRITICAL_SECTION* section);
__declspec(dllimport) void __stdcall DeleteCriticalSection(CRITICAL_SECTION* section);
}
