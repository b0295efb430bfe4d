# Cross toolchain: 32-bit Windows with mingw-w64. The thread model is posix unless MINGW_THREAD_MODEL
# says win32: GoogleTest and the tests need std::mutex and std::thread, which only posix has; the
# program has one thread and is built with win32 (app/CMakeLists.txt), which leaves winpthread out.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT DEFINED MINGW_THREAD_MODEL)
    set(MINGW_THREAD_MODEL posix)
endif()
# try_compile reads this file again in a project of its own: with the same model.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_THREAD_MODEL)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${MINGW_THREAD_MODEL})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${MINGW_THREAD_MODEL})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# ctest and gtest_discover_tests run every Windows program through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
