# kestrel_add_bundle(<target>
#   SOURCES <component sources...>
#   SYMBOLIC_NAME <name>            the manifest's "bundle.symbolic_name"
#   COMPONENT_CLASS <a::b::C>       the component's implementation class
#   COMPONENT_HEADER <path>         the header that declares it
#   INTERFACE <a::I>                the one service interface
#   MANIFEST_TEMPLATE <file>        configured with @ONLY into the manifest
#   [LIBS <libraries...>] [DEFINITIONS <definitions...>])
#
# Builds one bundle library <target>.so: the component, the three exports
# generated from BundleExports.cpp.in, hidden visibility and a version script
# that exports those three and nothing else. After linking, the manifest is
# packed into the resource archive and the archive is appended to the library
# file, where the framework's loader looks for it. Variables the template uses
# beyond the BUNDLE_ ones are taken from the caller's scope.
set(KESTREL_BUNDLE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "Folder of the shared bundle packaging")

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

  add_library(${target} SHARED ${ARG_SOURCES} ${generated}/BundleExports.cpp)
  kestrel_warnings(${target})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${generated}/exports.map;${generated}/manifest.json")
  target_include_directories(${target} PRIVATE ${KESTREL_BUNDLE_DIR})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${target} PRIVATE cppmicroservices ${ARG_LIBS})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${generated}/exports.map"
    "LINKER:--no-undefined")
  set_property(TARGET ${target} PROPERTY KESTREL_BUNDLE_MANIFEST ${generated}/manifest.json)
  set_property(TARGET ${target} PROPERTY KESTREL_BUNDLE_SYMBOLIC_NAME ${ARG_SYMBOLIC_NAME})

  add_dependencies(${target} make_bundle_archive)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND make_bundle_archive ${generated}/resources.zip ${ARG_SYMBOLIC_NAME} ${generated}/manifest.json
    COMMAND sh -c "cat \"$0\" >> \"$1\"" ${generated}/resources.zip $<TARGET_FILE:${target}>
    COMMENT "Appending the resource archive to ${target}"
    VERBATIM)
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
