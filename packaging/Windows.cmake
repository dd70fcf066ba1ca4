# The Windows ZIP package (CPack ZIP): tessor.dll with its import library
# and headers, the programs with the bridge's web files beside them, the
# settings example, the documentation and README-windows.txt.
#
#   cmake --preset windows && cmake --build --preset windows -j2
#   cd build/windows && cpack         (packaging/build-zip does both and checks)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/README-windows.txt DESTINATION . COMPONENT Tessor)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bridge-windows.conf DESTINATION examples RENAME bridge.conf COMPONENT Tessor)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION docs COMPONENT Tessor)
file(GLOB _tessor_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
if(_tessor_docs)
  install(FILES ${_tessor_docs} DESTINATION docs COMPONENT Tessor)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tessor)
set(CPACK_PACKAGE_VENDOR "Tessor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Agent-seat client for call recording, with tessor-bridge for browser desktops")
set(CPACK_PACKAGE_FILE_NAME tessor-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# The package needs only what it installs (packaging/build-zip builds
# those targets first), not the tests that "all" holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
