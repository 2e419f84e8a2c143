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

# pkg-config: kestrel.pc finds the prefix from its own folder, so the
# package works wherever it is unpacked.
configure_file(cmake/debian/kestrel.pc.in "${PROJECT_BINARY_DIR}/kestrel.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/kestrel.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT kestrel)

# The Debian package (./dev package): everything installed, one package,
# kestrel_<version>_amd64.deb. The bundles need the stand-ins, which need the
# library's folder, so a split would only give packages that must go
# together. Its copyright file and changelog are where Debian keeps them,
# the changelog compressed without a time stamp.
set(KESTREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrel)
set(changelog "${PROJECT_BINARY_DIR}/debian/changelog.gz")
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/debian"
  COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/cmake/debian/changelog" > ${changelog}
  DEPENDS "${PROJECT_SOURCE_DIR}/cmake/debian/changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog})
install(FILES cmake/debian/copyright ${changelog} DESTINATION ${KESTREL_DOC_DIR} COMPONENT kestrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kestrel developers")
set(CPACK_PACKAGE_CONTACT "kestrel developers <kestrel-dev@lists.kestrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stream and archive library with its plug-in bundles")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Byte and text streams over C files, gzip files, members of tar archives read
in place and in-memory UTF-16 texts, with decoding and line reading, folder
listing and a random-access stream adapter; the kestrel tool; three plug-in
bundles and the stand-ins for the host libraries they call.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libkestrel loads libcurl by name when it first reads a remote archive, so
# dpkg-shlibdeps, which follows only linked libraries, cannot see it.
if(KESTREL_REMOTE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${KESTREL_CURL_OLDEST})")
endif()
# A shlibs file and the ldconfig trigger for libkestrel; files stripped as
# Debian ships them.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")
# The stand-ins' folder is the package's own: dpkg-shlibdeps finds them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_INSTALL_PREFIX}/${KESTREL_HOST_LIBDIR};${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
