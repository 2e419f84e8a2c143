# kestrel_add_bundle_test(<name> [LIBS <libraries...>])
# One test executable from <name>.cpp in the calling folder for code that
# runs the built bundle libraries. It sees their files as
# TESSALSYSTEMBLOCK_BUNDLE, KORVIX_BUNDLE and STARTUP_BUNDLE, the probe
# library as HOSTPROBE_LIBRARY, and the internal headers of the framework
# stand-in (when it links the stand-in) and of the bundle packaging.
#
# kestrel_bundle_framework is the BundleFramework.hpp the plug-in tests run
# the bundles in: the stand-in's loader, or the installed framework with its
# DS runtime (whose FrameworkHost.hpp the framework's own tests use).
set(KESTREL_BUNDLE_TARGETS
  cvtessalsystemblock_builtinimpl
  cvlibcvkorvix_comparisons_tsdesktop_builtinimpl
  cvtessal_integration_startup_plugin)

if(NOT TARGET kestrel_bundle_framework)
  if(KESTREL_REAL_FRAMEWORK)
    add_library(kestrel_bundle_framework STATIC
      ${CMAKE_CURRENT_LIST_DIR}/RealBundleFramework.cpp
      ${CMAKE_CURRENT_LIST_DIR}/FrameworkHost.cpp
      ${CMAKE_CURRENT_LIST_DIR}/SerialWorkService.cpp)
    target_compile_definitions(kestrel_bundle_framework PRIVATE KESTREL_DS_BUNDLE="${KESTREL_DS_BUNDLE}")
    # The installed DS runtime names its libraries without a path
    # and has no RUNPATH; a host that has it loaded already needs no library
    # path set, so the tests load them although they call nothing of them.
    target_link_libraries(kestrel_bundle_framework PUBLIC usServiceComponent usAsyncWorkService)
    target_link_options(kestrel_bundle_framework INTERFACE "LINKER:--no-as-needed")
  else()
    add_library(kestrel_bundle_framework STATIC ${CMAKE_CURRENT_LIST_DIR}/StandinBundleFramework.cpp)
  endif()
  kestrel_warnings(kestrel_bundle_framework)
  target_include_directories(kestrel_bundle_framework PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kestrel_bundle_framework PUBLIC cvcppmicroservices)
endif()

function(kestrel_add_bundle_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  kestrel_add_test(${name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp LIBS ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/plugins/bundle)
  if(framework_standin IN_LIST ARG_LIBS)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/host/cppmicroservices/src)
  endif()
  target_compile_definitions(${name} PRIVATE
    TESSALSYSTEMBLOCK_BUNDLE="$<TARGET_PROPERTY:cvtessalsystemblock_builtinimpl,KESTREL_BUNDLE_FILE>"
    KORVIX_BUNDLE="$<TARGET_PROPERTY:cvlibcvkorvix_comparisons_tsdesktop_builtinimpl,KESTREL_BUNDLE_FILE>"
    STARTUP_BUNDLE="$<TARGET_PROPERTY:cvtessal_integration_startup_plugin,KESTREL_BUNDLE_FILE>"
    HOSTPROBE_LIBRARY="$<TARGET_FILE:hostprobe>")
  add_dependencies(${name} ${KESTREL_BUNDLE_TARGETS})
endfunction()
