# The Debian package (CPack DEB): the library, its headers, the tools, the
# bridge's web files and its systemd user unit.
#
#   cmake --preset release && cmake --build --preset release -j2
#   cd build/release && cpack -G DEB
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tessor-bridge.service
  DESTINATION lib/systemd/user COMPONENT Tessor)
# Alert rules for the central Prometheus, to be copied as they are.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/prometheus/tessor-rules.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tessor/prometheus COMPONENT Tessor)
if(EXISTS ${PROJECT_SOURCE_DIR}/web)
  # The page and the client module; the tests and the npm tree stay behind.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tessor/web COMPONENT Tessor
    PATTERN "node_modules" EXCLUDE PATTERN "test" EXCLUDE
    PATTERN "package.json" EXCLUDE PATTERN "package-lock.json" EXCLUDE PATTERN "*.d.ts" EXCLUDE)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessor COMPONENT Tessor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessor)
set(CPACK_PACKAGE_VENDOR "Tessor")
set(CPACK_PACKAGE_CONTACT "Tessor maintainers <maintainers@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Agent-seat client for call recording, with tessor-bridge for browser desktops")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# shlibs and the ldconfig trigger for libtessor.so.1
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A package needs only what it installs (packaging/build-deb builds those
# targets first), not the tests and benchmarks that "all" holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
