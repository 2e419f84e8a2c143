# The warnings for everything this project compiles itself; errors with
# KESTREL_WERROR (the dev, sanitizer and CI builds), so that a newer compiler's
# new warning does not break a packager's build.
function(kestrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${KESTREL_WERROR}>:-Werror>)
endfunction()

# Seconds a unit test case may take before ctest stops it: a fault that makes
# a loop spin fails the case instead of stalling the suite. The slowest case
# takes a few seconds here; the sanitizer and Wine legs take several times that.
set(KESTREL_UNIT_TEST_TIMEOUT 60)

# kestrel_add_test(NAME SOURCES... [LIBS libs...] [TIMEOUT seconds])
# One GoogleTest executable, discovered test by test so that ctest reports each
# case; each case may take KESTREL_UNIT_TEST_TIMEOUT seconds unless TIMEOUT says,
# and carries the labels KESTREL_TEST_LABELS names where it is set (a folder
# sets it for its tests; ctest -L selects by them).
function(kestrel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${KESTREL_UNIT_TEST_TIMEOUT})
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(KESTREL_TEST_LABELS)
    list(APPEND properties LABELS "${KESTREL_TEST_LABELS}")
  endif()
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  kestrel_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_compile_definitions(${name} PRIVATE
    KESTREL_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    KESTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(KESTREL_TOOL_RECORDS_DIR)
    target_compile_definitions(${name} PRIVATE KESTREL_TOOL_RECORDS_DIR="${KESTREL_TOOL_RECORDS_DIR}")
  endif()
  # No test saves archive indexes unless it names a folder itself, so that
  # none writes to the user's own cache folder.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties}
                       ENVIRONMENT "KESTREL_INDEX_CACHE=off")
endfunction()

# The instruction-set levels below the processor's own that the converters'
# callers are tested at as well (the widest runs in every plain test).
set(KESTREL_NARROWER_SIMD_LEVELS scalar sse4 avx2)

# kestrel_test_at_simd_levels(TARGET)
# Runs an existing test executable once more at each of those levels, with
# KESTREL_SIMD set, so that code reaching the converters through the library
# meets every path the processor has. A level at or above the processor's
# repeats the plain run, which costs little.
# gtest_discover_tests splits a property's list into words, so each property
# of a discovered case holds one value: ENVIRONMENT one variable,
# ENVIRONMENT_MODIFICATION one more.
function(kestrel_test_at_simd_levels name)
  foreach(level ${KESTREL_NARROWER_SIMD_LEVELS})
    gtest_discover_tests(${name} TEST_SUFFIX ".simd_${level}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${KESTREL_UNIT_TEST_TIMEOUT} ENVIRONMENT "KESTREL_SIMD=${level}"
                                    ENVIRONMENT_MODIFICATION "KESTREL_INDEX_CACHE=set:off")
  endforeach()
endfunction()

# kestrel_origin_rpath(<out> <folder>)
# The run path of a file installed in <folder> (relative to the prefix): the
# prefix's library folder and the host stand-ins' folder, each named relative
# to $ORIGIN, so that the prefix can be moved as a whole.
function(kestrel_origin_rpath out folder)
  set(rpath "")
  foreach(target_folder ${CMAKE_INSTALL_LIBDIR} ${KESTREL_HOST_LIBDIR})
    file(RELATIVE_PATH relative "/${folder}" "/${target_folder}")
    string(REGEX REPLACE "/$" "" relative "${relative}")
    if(relative STREQUAL "")
      list(APPEND rpath "$ORIGIN")
    else()
      list(APPEND rpath "$ORIGIN/${relative}")
    endif()
  endforeach()
  set(${out} "${rpath}" PARENT_SCOPE)
endfunction()

# kestrel_link_libc(<target>)
# Names the C library among a shared library's needs even when it calls
# nothing of it directly (the smallest stand-ins call only the C++ runtime),
# as Debian asks of every shared library it ships.
function(kestrel_link_libc target)
  if(NOT WIN32)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" "-l:libc.so.6" "-Wl,--pop-state")
  endif()
endfunction()
