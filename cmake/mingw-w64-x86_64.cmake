# Cross-builds the Windows program with Debian's mingw-w64 (the POSIX thread
# model, which std::thread and std::mutex need). Everything is linked
# statically: otherwise the program imports libwinpthread-1.dll and the
# compiler's run-time DLLs, which a Windows machine does not have.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOVRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KOVRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVRA_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KOVRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
