# Install rules and package files. Two components:
#   kestrel       the library, its public headers, the tool and the package files;
#   kestrel-host  the stand-ins for the host libraries kestrel links against,
#                 in folders of their own (lib/kestrel-host, include/kestrel-host)
#                 with their own export set, so that nothing of them shadows a
#                 real host's libraries or headers (rules in host/CMakeLists.txt).
# find_package(kestrel CONFIG) loads kestrelConfig.cmake, which loads the
# stand-ins' targets unless the caller has defined the host's own.
include(CMakePackageConfigHelpers)
set(KESTREL_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestrel)

install(EXPORT kestrelHostTargets NAMESPACE kestrel:: DESTINATION ${KESTREL_CONFIG_DIR} COMPONENT kestrel-host)

install(EXPORT kestrelTargets NAMESPACE kestrel:: DESTINATION ${KESTREL_CONFIG_DIR} COMPONENT kestrel)
configure_package_config_file(cmake/kestrelConfig.cmake.in
  "${PROJECT_BINARY_DIR}/kestrelConfig.cmake"
  INSTALL_DESTINATION ${KESTREL_CONFIG_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kestrelConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kestrelConfig.cmake" "${PROJECT_BINARY_DIR}/kestrelConfigVersion.cmake"
  DESTINATION ${KESTREL_CONFIG_DIR} COMPONENT kestrel)
