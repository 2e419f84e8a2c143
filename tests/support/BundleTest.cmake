# kestrel_add_bundle_test(<name> [LIBS <libraries...>])
# One test executable from <name>.cpp in the calling folder for code that
# runs the built bundle libraries. It sees their files as
# TESSALSYSTEMBLOCK_BUNDLE, KORVIX_BUNDLE and STARTUP_BUNDLE, the probe
# library as HOSTPROBE_LIBRARY, and the internal headers of the framework
# stand-in and of the bundle packaging.
set(KESTREL_BUNDLE_TARGETS
  cvtessalsystemblock_builtinimpl
  cvlibcvkorvix_comparisons_tsdesktop_builtinimpl
  cvtessal_integration_startup_plugin)

function(kestrel_add_bundle_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  kestrel_add_test(${name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp LIBS ${ARG_LIBS})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR}/host/cppmicroservices/src
    ${PROJECT_SOURCE_DIR}/plugins/bundle)
  target_compile_definitions(${name} PRIVATE
    TESSALSYSTEMBLOCK_BUNDLE="$<TARGET_PROPERTY:cvtessalsystemblock_builtinimpl,KESTREL_BUNDLE_FILE>"
    KORVIX_BUNDLE="$<TARGET_PROPERTY:cvlibcvkorvix_comparisons_tsdesktop_builtinimpl,KESTREL_BUNDLE_FILE>"
    STARTUP_BUNDLE="$<TARGET_PROPERTY:cvtessal_integration_startup_plugin,KESTREL_BUNDLE_FILE>"
    HOSTPROBE_LIBRARY="$<TARGET_FILE:hostprobe>")
  add_dependencies(${name} ${KESTREL_BUNDLE_TARGETS})
endfunction()
