# Cross-compiles the 32-bit Windows DLL with Debian's mingw-w64 i686 compilers
# (g++-mingw-w64-i686). The win32 thread model is used so that nothing links
# libwinpthread; libgcc and libstdc++ are linked statically, so the DLL and the
# test programs depend on system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FOURPEEL_MINGW_PREFIX i686-w64-mingw32)
find_program(FOURPEEL_MINGW_GCC NAMES ${FOURPEEL_MINGW_PREFIX}-gcc-win32 ${FOURPEEL_MINGW_PREFIX}-gcc REQUIRED)
find_program(FOURPEEL_MINGW_GXX NAMES ${FOURPEEL_MINGW_PREFIX}-g++-win32 ${FOURPEEL_MINGW_PREFIX}-g++ REQUIRED)
find_program(FOURPEEL_MINGW_WINDRES NAMES ${FOURPEEL_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_C_COMPILER ${FOURPEEL_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${FOURPEEL_MINGW_GXX})
set(CMAKE_RC_COMPILER ${FOURPEEL_MINGW_WINDRES})

set(CMAKE_FIND_ROOT_PATH /usr/${FOURPEEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests built here are Windows programs; ctest runs them under Wine.
find_program(FOURPEEL_WINE NAMES wine)
if(FOURPEEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FOURPEEL_WINE})
endif()
