# Cross build for Windows x86-64 with Debian's mingw-w64 compilers (the posix
# threads variant, which std::thread and std::mutex need), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthread) and zlib are linked
# into every module, so the programs need no DLLs but the project's own. A DLL
# that exports all its symbols (the linker's default without named exports)
# leaves out those of the runtime, or the modules that link it would get the
# runtime twice.
set(KESTREL_MINGW_RUNTIME_LIBS libgcc.a:libgcc_eh.a:libstdc++.a:libwinpthread.a:libpthread.a:libmingwex.a:libmingw32.a:libz.a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,${KESTREL_MINGW_RUNTIME_LIBS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,${KESTREL_MINGW_RUNTIME_LIBS}")
set(ZLIB_USE_STATIC_LIBS ON)
# nlohmann-json is header-only: the build machine's headers serve.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/nlohmann_json CACHE PATH "nlohmann-json's package files")


# The C runtime's POSIX thread-safe time functions (localtime_r, gmtime_r).
set(CMAKE_C_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS")
set(CMAKE_CXX_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS")

find_program(KESTREL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KESTREL_WINE)
  find_program(KESTREL_WINE NAMES wine64 wine)
endif()
find_program(KESTREL_PYTHON NAMES python3)
# Programs built here run under Wine, quietly, in a prefix of the build's own
# (ctest, test discovery and build steps alike), through tools/wine-run.py, so
# that the processes Wine starts beside a program never hold ctest's pipes.
set(KESTREL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix the programs run in")
if(KESTREL_WINE AND KESTREL_PYTHON)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${KESTREL_WINE_PREFIX}
      ${KESTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.py ${KESTREL_WINE})
endif()
