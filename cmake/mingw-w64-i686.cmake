# Cross build for 32-bit Windows (x86) with Debian's mingw-w64 i686 POSIX
# compilers; tests run under wine32 (scripts/wine-run picks its loader).
# This compiler's exceptions unwind with DWARF-2 tables, which cannot cross
# a system frame: no exception may leave a function that Windows calls (a
# window procedure, a thread's start, a timer callback).
set(TESSOR_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
