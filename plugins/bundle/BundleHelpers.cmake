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
#                     BundleExports.cpp.in (compiled once, <target>_objects),
#                     hidden visibility and a version script that exports
#                     those three and nothing else;
#   resources.zip     the manifest packed by make_bundle_archive;
#   <target>.so       the linked library with the zip appended, where the
#                     framework's loader looks for it.
# With install rules, the installed bundle is made the same way from the same
# objects and zip (kestrel_installed_bundle).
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

  # The component and the exports are compiled once, for the bundle the build
  # tree's tests run and for the one installed.
  set(objects ${target}_objects)
  add_library(${objects} OBJECT ${ARG_SOURCES} ${generated}/BundleExports.cpp)
  kestrel_warnings(${objects})
  set_target_properties(${objects} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # The component header is named relative to the folder that adds the bundle.
  target_include_directories(${objects} PRIVATE ${KESTREL_BUNDLE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${objects} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${objects} PRIVATE ${KESTREL_BUNDLE_FRAMEWORK_LIBS} ${ARG_LIBS})

  set(linked ${target}_linked)
  kestrel_link_bundle(${linked} ${target} ${objects} ${generated} ${generated}/exports.map
    ${KESTREL_BUNDLE_FRAMEWORK_LIBS} ${ARG_LIBS})
  # Tests load copies of the bundle from folders of their own: its run path
  # names the build tree's folders whole.
  set_target_properties(${linked} PROPERTIES BUILD_RPATH_USE_ORIGIN OFF)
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
  kestrel_installed_bundle(${target} ${objects} ${generated} ${archive} ${KESTREL_BUNDLE_FRAMEWORK_LIBS} ${ARG_LIBS})
endfunction()

# kestrel_link_bundle(<linked> <bundle target> <objects> <folder> <version script> <libraries...>)
# Links a bundle's objects into the library <folder>/<bundle target>.so.linked.
# The linked library is only a step: it carries the bundle's name as its
# SONAME and a suffix that no bundle search takes for a finished bundle.
function(kestrel_link_bundle linked target objects folder version_script)
  add_library(${linked} SHARED $<TARGET_OBJECTS:${objects}>)
  set_target_properties(${linked} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${target}
    SUFFIX ".so.linked"
    LIBRARY_OUTPUT_DIRECTORY ${folder}
    NO_SONAME ON
    LINK_DEPENDS "${version_script}")
  target_link_libraries(${linked} PRIVATE ${ARGN})
  if(NOT WIN32)
    target_link_options(${linked} PRIVATE
      "LINKER:-soname,${target}.so"
      "LINKER:--version-script=${version_script}")
  endif()
  # Every symbol must be resolved at link time, except in a sanitized clang
  # build: clang links the sanitizer runtimes into executables only, so a
  # sanitized shared library leaves those to the program that loads it.
  if(NOT (KESTREL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${linked} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# The bundle that is installed (component kestrel-bundles, in
# KESTREL_BUNDLE_INSTALL_DIR): the same objects and resource archive, linked
# once more against the installed builds of the stand-ins (no call log) and
# with the run path of the folder it is installed in, relative to it
# (kestrel_origin_rpath). Tests copy the build tree's bundles elsewhere and
# load them there, so those keep absolute run paths into the build tree,
# which no installed file may carry.
function(kestrel_installed_bundle target objects generated archive)
  if(NOT KESTREL_INSTALL)
    return()
  endif()
  set(libraries "")
  foreach(library ${ARGN})
    if(TARGET ${library}_installed)
      list(APPEND libraries ${library}_installed)
    else()
      list(APPEND libraries ${library})
    endif()
  endforeach()
  set(folder ${PROJECT_BINARY_DIR}/installed-bundles)
  set(linked ${target}_installed_linked)
  kestrel_link_bundle(${linked} ${target} ${objects} ${folder} ${generated}/exports.map ${libraries})
  kestrel_origin_rpath(rpath ${KESTREL_BUNDLE_INSTALL_DIR})
  set_target_properties(${linked} PROPERTIES INSTALL_RPATH "${rpath}" BUILD_WITH_INSTALL_RPATH ON)
  set(bundle ${folder}/${target}.so)
  # An optimised build installs its bundles stripped, as install --strip
  # leaves the other libraries; the archive is appended after stripping,
  # which would drop it.
  set(library $<TARGET_FILE:${linked}>)
  set(strip_step "")
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND CMAKE_STRIP)
    set(library ${folder}/${target}.so.stripped)
    set(strip_step COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${library} $<TARGET_FILE:${linked}>)
  endif()
  add_custom_command(OUTPUT ${bundle}
    ${strip_step}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${bundle} "-DPARTS=${library};${archive}"
            -P ${KESTREL_BUNDLE_DIR}/JoinFiles.cmake
    DEPENDS ${linked} ${archive} ${KESTREL_BUNDLE_DIR}/JoinFiles.cmake
    COMMENT "Appending the resource archive to the installed ${target}"
    VERBATIM)
  add_custom_target(${target}_installed ALL DEPENDS ${bundle})
  install(FILES ${bundle} DESTINATION ${KESTREL_BUNDLE_INSTALL_DIR} COMPONENT kestrel-bundles)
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
  if(KESTREL_INSTALL)
    install(FILES ${folder}/${target}.dll DESTINATION ${KESTREL_BUNDLE_INSTALL_DIR} COMPONENT kestrel-bundles)
  endif()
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
