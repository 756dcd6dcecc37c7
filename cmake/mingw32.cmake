# Cross build of the 32-bit Windows library and its tests with MinGW-w64 (i686, POSIX threads),
# run under Wine. Dependencies built for this target (SQLite, GoogleTest) are found under
# ZD_MINGW_DEPS, which scripts/windows.sh fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(zd_mingw_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${zd_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zd_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${zd_mingw_triple}-windres)
set(CMAKE_OBJDUMP ${zd_mingw_triple}-objdump)

set(ZD_MINGW_DEPS "" CACHE PATH "Prefix of SQLite and GoogleTest built for this target")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZD_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${zd_mingw_triple} ${ZD_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime libraries go inside every binary, so the library and the tests need nothing beside
# the system's DLLs (libwinpthread included: -static picks its archive over its import library).
set(zd_mingw_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zd_mingw_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zd_mingw_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zd_mingw_static}")

# Tests run in a 32-bit Wine prefix of the build directory, quietly. scripts/windows.sh makes it
# afresh before each run; Wine makes it on first use otherwise.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEARCH=win32 WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix wine)
