# Builds CppMicroServices itself for Windows x86-64 with the project's mingw-w64
# toolchain, for the windows-framework build (./dev test-windows). Its resource
# compiler runs at build time, so the build also names a native one through
# IMPORT_EXECUTABLES.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

# Its parts find the framework's package files in its own build folder, which
# lies outside the target's root folder.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Its sources include <Windows.h> and <Shlwapi.h> and link Shlwapi, names that
# mingw-w64 has only in lower case, which a case-sensitive file system does not
# match: a folder of the build's own maps them. file(CONFIGURE) writes only
# what changed, so a new configure run does not rebuild everything.
set(KESTREL_CASE_SHIM ${CMAKE_BINARY_DIR}/mingw-case-shim)
file(CONFIGURE OUTPUT ${KESTREL_CASE_SHIM}/include/Windows.h CONTENT "#include <windows.h>\n")
file(CONFIGURE OUTPUT ${KESTREL_CASE_SHIM}/include/Shlwapi.h CONTENT "#include <shlwapi.h>\n")
file(MAKE_DIRECTORY ${KESTREL_CASE_SHIM}/lib)
if(NOT EXISTS ${KESTREL_CASE_SHIM}/lib/libShlwapi.a)
  file(CREATE_LINK ${CMAKE_FIND_ROOT_PATH}/lib/libshlwapi.a ${KESTREL_CASE_SHIM}/lib/libShlwapi.a SYMBOLIC)
endif()
string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${KESTREL_CASE_SHIM}/include")
string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${KESTREL_CASE_SHIM}/include")
# Its Release flags set _FORTIFY_SOURCE, whose checks live in libssp, which
# the compiler driver links when the link names -fstack-protector.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${KESTREL_CASE_SHIM}/lib -fstack-protector")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -L${KESTREL_CASE_SHIM}/lib -fstack-protector")
