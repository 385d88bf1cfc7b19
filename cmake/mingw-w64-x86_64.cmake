# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX-threads
# variant, which gives a working std::thread). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs every test executable through Wine.
find_program(WINE_PROGRAM NAMES wine64 wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})

# The compiler's runtime DLLs, copied beside our binaries so that Wine (and a
# Windows machine) finds them.
set(MINGW_RUNTIME_DLLS
  /usr/lib/gcc/${MINGW_TRIPLET}/12-posix/libstdc++-6.dll
  /usr/lib/gcc/${MINGW_TRIPLET}/12-posix/libgcc_s_seh-1.dll
  /usr/${MINGW_TRIPLET}/lib/libwinpthread-1.dll)
