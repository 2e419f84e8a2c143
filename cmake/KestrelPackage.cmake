# The package files: find_package(kestrel CONFIG) loads kestrelConfig.cmake,
# which loads the targets.
include(CMakePackageConfigHelpers)
set(KESTREL_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestrel)
install(EXPORT kestrelTargets NAMESPACE kestrel:: DESTINATION ${KESTREL_CONFIG_DIR} COMPONENT kestrel)
configure_package_config_file(cmake/kestrelConfig.cmake.in
  "${PROJECT_BINARY_DIR}/kestrelConfig.cmake"
  INSTALL_DESTINATION ${KESTREL_CONFIG_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kestrelConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kestrelConfig.cmake" "${PROJECT_BINARY_DIR}/kestrelConfigVersion.cmake"
  DESTINATION ${KESTREL_CONFIG_DIR} COMPONENT kestrel)
