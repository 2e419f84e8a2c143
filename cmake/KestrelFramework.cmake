# Which service framework the plug-in bundles are built on. An installed
# CppMicroServices 3.8 with its Declarative Services runtime is taken when it
# is found through CMAKE_PREFIX_PATH, CppMicroServices_DIR or
# CppMicroServices_ROOT; otherwise the bundles are built on the stand-in in
# host/cppmicroservices. Only the places a build names are searched, so a
# framework installed somewhere on the machine never changes a build that did
# not ask for it. CMAKE_REQUIRE_FIND_PACKAGE_CppMicroServices makes a missing
# framework an error; CMAKE_DISABLE_FIND_PACKAGE_CppMicroServices keeps the
# stand-in even where one is named.
#
# Sets, for the whole tree:
#   KESTREL_REAL_FRAMEWORK          ON when the installed framework was taken
#   KESTREL_BUNDLE_FRAMEWORK_LIBS   the framework libraries every bundle links
#   KESTREL_DS_BUNDLE               (real framework only) the DS runtime's
#                                   bundle library, which a host installs
#   kestrel_framework_dlls          (Windows, real framework) the target that
#                                   puts the framework's DLLs beside the programs
set(KESTREL_REAL_FRAMEWORK OFF)

# Windows finds a program's DLLs in its own folder, where DS's bundle, loaded
# by path, then finds them too: the framework's libraries are copied to the
# folder the build's programs are written to (cvcppmicroservices, which every
# program on the framework links, depends on that copy).
function(kestrel_framework_dlls_beside_programs)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    message(FATAL_ERROR "A Windows build on CppMicroServices needs CMAKE_RUNTIME_OUTPUT_DIRECTORY, "
                        "the folder its programs and the framework's DLLs are put in")
  endif()
  add_custom_target(kestrel_framework_dlls
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:CppMicroServices> $<TARGET_FILE:usServiceComponent> $<TARGET_FILE:usAsyncWorkService>
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMENT "Copying the framework's DLLs beside the programs"
    VERBATIM)
endfunction()
if(KESTREL_BUILD_PLUGINS)
  # A cross build's framework lies where the build names it, outside the
  # target's root folder, and the framework's package files find their parts
  # beside themselves: neither search may be confined to that root.
  set(kestrel_package_root_mode ${CMAKE_FIND_ROOT_PATH_MODE_PACKAGE})
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
  find_package(CppMicroServices 3.8 CONFIG QUIET
    COMPONENTS Framework ServiceComponent usAsyncWorkService DeclarativeServices
    NO_CMAKE_SYSTEM_PATH NO_SYSTEM_ENVIRONMENT_PATH
    NO_CMAKE_PACKAGE_REGISTRY NO_CMAKE_SYSTEM_PACKAGE_REGISTRY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ${kestrel_package_root_mode})
endif()

if(CppMicroServices_FOUND)
  set(KESTREL_REAL_FRAMEWORK ON)
  # The framework itself, and the DS component library that holds the
  # component-instance base class; the DS runtime is a bundle the host
  # installs, never a library a bundle links.
  set(KESTREL_BUNDLE_FRAMEWORK_LIBS CppMicroServices usServiceComponent)
  set(KESTREL_DS_BUNDLE $<TARGET_FILE:DeclarativeServices>)
  message(STATUS "Service framework: CppMicroServices ${CppMicroServices_VERSION} from ${CppMicroServices_DIR}")
  kestrel_framework_dlls_beside_programs()
elseif(KESTREL_BUILD_PLUGINS)
  set(KESTREL_BUNDLE_FRAMEWORK_LIBS framework_standin)
  message(STATUS "Service framework: the stand-in in host/cppmicroservices "
                 "(no CppMicroServices 3.8 through CMAKE_PREFIX_PATH or CppMicroServices_DIR)")
endif()
