# The Debian package (CPack DEB): the library, its headers, the tools, the
# bridge's web files (with the client's type declarations), its systemd user
# unit, and examples of its settings and of the browser policy.
#
#   cmake --preset release && cmake --build --preset release -j2
#   cd build/release && cpack -G DEB
# On Windows the ZIP package instead (packaging/Windows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/Windows.cmake)
  return()
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tessor-bridge.service
  DESTINATION lib/systemd/user COMPONENT Tessor)
# Alert rules for the central Prometheus, to be copied as they are.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/prometheus/tessor-rules.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tessor/prometheus COMPONENT Tessor)
if(EXISTS ${PROJECT_SOURCE_DIR}/web)
  # The page and the client module; the tests and the npm tree stay behind.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tessor/web COMPONENT Tessor
    PATTERN "node_modules" EXCLUDE PATTERN "test" EXCLUDE PATTERN ".*" EXCLUDE
    PATTERN "package.json" EXCLUDE PATTERN "package-lock.json" EXCLUDE)
endif()
set(_tessor_doc ${CMAKE_INSTALL_DATADIR}/doc/tessor)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
  DESTINATION ${_tessor_doc} COMPONENT Tessor)
file(GLOB _tessor_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
if(_tessor_docs)
  install(FILES ${_tessor_docs} DESTINATION ${_tessor_doc}/docs COMPONENT Tessor)
endif()
# Debian wants the changelog compressed, reproducibly (no name, no time).
set(_tessor_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog OUTPUT_FILE ${_tessor_changelog})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
install(FILES ${_tessor_changelog} DESTINATION ${_tessor_doc} COMPONENT Tessor)
# Examples, not live settings: a policy that admitted an example origin, or
# a settings file in /etc, would take effect on install. The operator copies
# them (docs/operators.md).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bridge.conf DESTINATION ${_tessor_doc}/examples COMPONENT Tessor)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/browser-policy/tessor-bridge.json
  DESTINATION ${_tessor_doc}/examples/browser-policy/chromium COMPONENT Tessor)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/browser-policy/tessor-bridge.json
  DESTINATION ${_tessor_doc}/examples/browser-policy/chrome COMPONENT Tessor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessor)
set(CPACK_PACKAGE_VENDOR "Tessor")
set(CPACK_PACKAGE_CONTACT "Tessor maintainers <maintainers@tessor.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Agent-seat client for call recording, with tessor-bridge for browser desktops")
set(CPACK_PACKAGE_DESCRIPTION "Tessor binds a call-centre agent's seat to call-recording servers.
This package holds the library (C and C++ interfaces, loop adapters), the
script host tessor-cli, the server simulator orv-sim, and tessor-bridge, a
local WebSocket server that lets browser-based agent desktops use the
control, with its JS client, desk page and systemd user unit.")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# shlibs and the ldconfig trigger for libtessor.so.1 (CPack also adds a
# postinst script that calls ldconfig: lintian warns, no error). Our own
# postrm, which removes on purge the browser policy written as the
# operators' guide says, takes the place of CPack's; the trigger runs
# ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A package needs only what it installs (packaging/build-deb builds those
# targets first), not the tests and benchmarks that "all" holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
