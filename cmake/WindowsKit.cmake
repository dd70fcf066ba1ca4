# What a Windows desktop team ships beside tessor.dll: a version record on
# the DLL and every program, and for MSVC hosts the module-definition file
# tessor.def and the import library tessor.lib beside MinGW's
# libtessor.dll.a. Included by the top CMakeLists.txt once every target
# exists.
enable_language(RC)

string(REPLACE "." "," TESSOR_RC_VERSION_COMMAS "${PROJECT_VERSION}")
# The files that carry the record (checked by the version resource test).
set(TESSOR_VERSIONED_FILES "")
function(tessor_version_resource target description)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY")
    set(TESSOR_RC_FILETYPE VFT_DLL)
    set(TESSOR_RC_FILE ${target}.dll)
  else()
    set(TESSOR_RC_FILETYPE VFT_APP)
    set(TESSOR_RC_FILE ${target}.exe)
  endif()
  set(TESSOR_RC_NAME ${target})
  set(TESSOR_RC_DESCRIPTION "${description}")
  set(_rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
  list(APPEND TESSOR_VERSIONED_FILES ${TESSOR_RC_FILE})
  set(TESSOR_VERSIONED_FILES "${TESSOR_VERSIONED_FILES}" PARENT_SCOPE)
endfunction()

tessor_version_resource(tessor "Tessor agent-seat client library")
tessor_version_resource(tessor-cli "Tessor script host")
tessor_version_resource(orv-sim "Tessor ORV server simulator")
tessor_version_resource(tessor-bridge "Tessor bridge for browser-based desktops")

# tessor.def from the linker's own export list (cdecl: undecorated names on
# both architectures), and tessor.lib made from it by llvm-dlltool in the
# short import format that MSVC's librarian writes. MinGW gcc writes no PDB (DWARF only): see
# docs/host-developers.md.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(TESSOR_MSVC_MACHINE x86)
  set(_dlltool_machine i386)
else()
  set(TESSOR_MSVC_MACHINE x64)
  set(_dlltool_machine i386:x86-64)
endif()
set(TESSOR_DEF_FILE ${PROJECT_BINARY_DIR}/module/tessor.def)
set(TESSOR_MSVC_LIB ${PROJECT_BINARY_DIR}/module/tessor.lib)
target_link_options(tessor PRIVATE "LINKER:--output-def,${TESSOR_DEF_FILE}")
find_program(TESSOR_LLVM_DLLTOOL llvm-dlltool)
find_program(TESSOR_LLD_LINK lld-link)
if(TESSOR_LLVM_DLLTOOL)
  add_custom_command(OUTPUT ${TESSOR_MSVC_LIB}
    COMMAND ${TESSOR_LLVM_DLLTOOL} -m ${_dlltool_machine} -d ${TESSOR_DEF_FILE} -D tessor.dll
      -l ${TESSOR_MSVC_LIB}
    DEPENDS tessor
    COMMENT "MSVC import library tessor.lib (${TESSOR_MSVC_MACHINE})"
    VERBATIM)
  add_custom_target(tessor_msvc_lib ALL DEPENDS ${TESSOR_MSVC_LIB})
  install(FILES ${TESSOR_DEF_FILE} ${TESSOR_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Tessor)
else()
  message(WARNING "llvm-dlltool not found: no MSVC import library (scripts/ensure-tools.sh --windows installs llvm)")
endif()
