# kestrel_add_bundle(<target>
#   SOURCES <component sources...>
#   SYMBOLIC_NAME <name>            the manifest's "bundle.symbolic_name"
#   COMPONENT_CLASS <a::b::C>       the component's implementation class
#   COMPONENT_HEADER <path>         the header that declares it
#   INTERFACE <a::I>                the one service interface
#   MANIFEST_TEMPLATE <file>        configured with @ONLY into the manifest
#   [LIBS <libraries...>] [DEFINITIONS <definitions...>])
#
# Builds one bundle library <target>.so in three steps, each an output of its
# own so that a change to any input rebuilds exactly what depends on it:
#   <target>_linked   the component and the three exports generated from
#                     BundleExports.cpp.in, hidden visibility and a version
#                     script that exports those three and nothing else;
#   resources.zip     the manifest packed by make_bundle_archive;
#   <target>.so       the linked library with the zip appended, where the
#                     framework's loader looks for it.
# <target> is the custom target that builds the last; its properties
# KESTREL_BUNDLE_FILE, KESTREL_BUNDLE_MANIFEST, KESTREL_BUNDLE_SYMBOLIC_NAME
# and KESTREL_BUNDLE_LINKED name the bundle file, the manifest, the symbolic
# name and the linked library's target. Variables the
# template uses beyond the BUNDLE_ ones are taken from the caller's scope.
#
# The zip's time stamps come from SOURCE_DATE_EPOCH in the build's
# environment when it is set, so that equal sources give equal bundles.
set(KESTREL_BUNDLE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "Folder of the shared bundle packaging")
# The framework libraries every bundle links, KESTREL_BUNDLE_FRAMEWORK_LIBS,
# are chosen with the framework (cmake/KestrelFramework.cmake).

function(kestrel_add_bundle target)
  cmake_parse_arguments(ARG ""
    "SYMBOLIC_NAME;COMPONENT_CLASS;COMPONENT_HEADER;INTERFACE;MANIFEST_TEMPLATE"
    "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  set(BUNDLE_SYMBOLIC_NAME ${ARG_SYMBOLIC_NAME})
  set(BUNDLE_COMPONENT_CLASS ${ARG_COMPONENT_CLASS})
  set(BUNDLE_COMPONENT_HEADER ${ARG_COMPONENT_HEADER})
  set(BUNDLE_INTERFACE ${ARG_INTERFACE})
  set(BUNDLE_VENDOR "Corvane")
  string(REPLACE "::" "_" BUNDLE_EXPORT_SUFFIX "${ARG_COMPONENT_CLASS}")

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle)
  configure_file(${KESTREL_BUNDLE_DIR}/BundleExports.cpp.in ${generated}/BundleExports.cpp @ONLY)
  configure_file(${KESTREL_BUNDLE_DIR}/exports.map.in ${generated}/exports.map @ONLY)
  configure_file(${ARG_MANIFEST_TEMPLATE} ${generated}/manifest.json @ONLY NEWLINE_STYLE UNIX)

  set(archive ${generated}/resources.zip)
  add_custom_command(OUTPUT ${archive}
    COMMAND make_bundle_archive ${archive} ${ARG_SYMBOLIC_NAME} ${generated}/manifest.json
    DEPENDS make_bundle_archive ${generated}/manifest.json
    COMMENT "Packing the resource archive of ${target}"
    VERBATIM)

  set(linked ${target}_linked)
  add_library(${linked} SHARED ${ARG_SOURCES} ${generated}/BundleExports.cpp)
  kestrel_warnings(${linked})
  # The linked library is only a step: it carries the bundle's name as its
  # SONAME and a suffix that no bundle search takes for a finished bundle.
  set_target_properties(${linked} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${target}
    SUFFIX ".so.linked"
    LIBRARY_OUTPUT_DIRECTORY ${generated}
    NO_SONAME ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${generated}/exports.map")
  # The component header is named relative to the folder that adds the bundle.
  target_include_directories(${linked} PRIVATE ${KESTREL_BUNDLE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${linked} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${linked} PRIVATE ${KESTREL_BUNDLE_FRAMEWORK_LIBS} ${ARG_LIBS})
  if(NOT WIN32)
    target_link_options(${linked} PRIVATE
      "LINKER:-soname,${target}.so"
      "LINKER:--version-script=${generated}/exports.map")
  endif()
  # Every symbol must be resolved at link time, except in a sanitized clang
  # build: clang links the sanitizer runtimes into executables only, so a
  # sanitized shared library leaves those to the program that loads it.
  if(NOT (KESTREL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${linked} PRIVATE "LINKER:--no-undefined")
  endif()
  if(WIN32)
    kestrel_windows_bundle(${target} ${generated} ${archive})
    return()
  endif()

  set(bundle ${CMAKE_CURRENT_BINARY_DIR}/${target}.so)
  add_custom_command(OUTPUT ${bundle}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${bundle} "-DPARTS=$<TARGET_FILE:${linked}>;${archive}"
            -P ${KESTREL_BUNDLE_DIR}/JoinFiles.cmake
    DEPENDS ${linked} ${archive} ${KESTREL_BUNDLE_DIR}/JoinFiles.cmake
    COMMENT "Appending the resource archive to ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${bundle})
  set_target_properties(${target} PROPERTIES
    KESTREL_BUNDLE_FILE ${bundle}
    KESTREL_BUNDLE_MANIFEST ${generated}/manifest.json
    KESTREL_BUNDLE_SYMBOLIC_NAME ${ARG_SYMBOLIC_NAME}
    KESTREL_BUNDLE_LINKED ${linked})
endfunction()

# The Windows form of kestrel_add_bundle's last step: the linked DLL is the
# bundle. A module-definition file names its three exports, undecorated; the
# resource archive is its one PE resource, of type 300 and name
# "US_RESOURCES", language 1033 (U.S. English) and code page 0, compiled in by
# windres. The link writes no time stamp, so that equal inputs give equal DLLs.
function(kestrel_windows_bundle target generated archive)
  configure_file(${KESTREL_BUNDLE_DIR}/exports.def.in ${generated}/exports.def @ONLY)
  # LANGUAGE 9, 1 is LANG_ENGLISH, SUBLANG_ENGLISH_US: 1033.
  file(WRITE ${generated}/resources.rc "LANGUAGE 9, 1\nUS_RESOURCES 300 \"${archive}\"\n")
  set_source_files_properties(${generated}/resources.rc PROPERTIES OBJECT_DEPENDS ${archive})
  set(linked ${target}_linked)
  target_sources(${linked} PRIVATE ${generated}/resources.rc ${generated}/exports.def)
  # Beside the program and the DLLs it needs, where a bundle's own imports are found.
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  else()
    set(folder ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set_target_properties(${linked} PROPERTIES SUFFIX ".dll" RUNTIME_OUTPUT_DIRECTORY ${folder})
  target_link_options(${linked} PRIVATE "LINKER:--no-insert-timestamp")
  add_custom_target(${target} ALL DEPENDS ${linked})
  set_target_properties(${target} PROPERTIES
    KESTREL_BUNDLE_FILE ${folder}/${target}.dll
    KESTREL_BUNDLE_MANIFEST ${generated}/manifest.json
    KESTREL_BUNDLE_SYMBOLIC_NAME ${ARG_SYMBOLIC_NAME}
    KESTREL_BUNDLE_LINKED ${linked})
endfunction()

# The text of a JSON array of objects {"name": <n>} for each of names, laid
# out as the manifest templates are (three spaces per level), for a key at
# level 2 of the manifest; "[]" when names is empty.
function(kestrel_bundle_name_list out)
  if(ARGN STREQUAL "")
    set(${out} "[]" PARENT_SCOPE)
    return()
  endif()
  set(items "")
  foreach(name ${ARGN})
    list(APPEND items "         {\n            \"name\" : \"${name}\"\n         }")
  endforeach()
  list(JOIN items ",\n" joined)
  set(${out} "[\n${joined}\n      ]" PARENT_SCOPE)
endfunction()
