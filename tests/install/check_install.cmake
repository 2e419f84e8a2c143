cmake_minimum_required(VERSION 3.25)
# Installs the build into a scratch prefix, checks what was installed, then
# builds and runs an outside program that finds the package with
# find_package(kestrel CONFIG) alone.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${rc}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(required include/kestrel/kestrel.hpp lib/cmake/kestrel/kestrelConfig.cmake)
  if(NOT EXISTS "${prefix}/${required}")
    message(FATAL_ERROR "missing from the installed package: ${required}")
  endif()
endforeach()

# The host stand-ins keep to their own folders: the prefix's library and
# header folders hold nothing under a host library's name, and each stand-in
# has a SONAME of its own.
file(GLOB top_includes RELATIVE "${prefix}/include" "${prefix}/include/*")
list(SORT top_includes)
if(NOT top_includes STREQUAL "kestrel;kestrel-host")
  message(FATAL_ERROR "include/ holds more than kestrel and kestrel-host: ${top_includes}")
endif()
foreach(lib cvfoundation_filesystem cvi18n cvstreams)
  file(GLOB shadowing "${prefix}/lib/lib${lib}*")
  file(GLOB versioned "${prefix}/lib/kestrel-host/lib${lib}.so.*")
  if(shadowing OR NOT versioned)
    message(FATAL_ERROR "${lib} is not installed as a versioned library in lib/kestrel-host: ${shadowing}")
  endif()
endforeach()

# Installed programs find the libraries beside them.
run("the installed tool" "${prefix}/bin/kestrel" ls "${prefix}/include")

# The prefix moved elsewhere: bundles in place, run paths, ldd, no call log,
# and on a real framework the bundles started in it.
if(CHECK_BUNDLES)
  string(REPLACE "|" ";" framework_args "${FRAMEWORK_ARGS}")
  run("the moved prefix's check" "${PYTHON}" "${PREFIX_CHECK}" "${prefix}" ${framework_args})
endif()

# The installed headers are exactly those the umbrella header reaches: no
# internal header is shipped, and (with the build below) none is needed.
set(reached "")
set(pending kestrel/kestrel.hpp)
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST reached)
    continue()
  endif()
  list(APPEND reached ${header})
  if(NOT EXISTS "${prefix}/include/${header}")
    message(FATAL_ERROR "a public header includes one that is not installed: ${header}")
  endif()
  file(STRINGS "${prefix}/include/${header}" includes REGEX "^#include <kestrel/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include <([^>]+)>.*" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()
file(GLOB_RECURSE installed RELATIVE "${prefix}/include" "${prefix}/include/kestrel/*")
list(SORT installed)
list(SORT reached)
if(NOT installed STREQUAL reached)
  message(FATAL_ERROR "installed headers: ${installed}\nheaders the interface needs: ${reached}")
endif()

# The outside program sets no standard of its own: the package's targets carry
# C++17. Built once as it stands and once with the consumer's standard set
# lower, which the package's requirement must raise (without extensions, so
# that the compiler's own default of gnu++17 cannot stand in for it).
run("configuring the outside program" ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build"
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug)
run("building the outside program" ${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("the outside program" "${WORK_DIR}/build/consumer")
run("configuring the outside program for C++14" ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build14"
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_CXX_STANDARD=14 -DCMAKE_CXX_EXTENSIONS=OFF)
run("building the outside program for C++14" ${CMAKE_COMMAND} --build "${WORK_DIR}/build14")
