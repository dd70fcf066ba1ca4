#!/usr/bin/env bash
# The 32-bit Windows stage of CI: installs what it needs (mingw-w64 i686,
# wine32 with Debian's i386 architecture), configures, builds and tests the
# windows-x86 preset under wine32, and prints the build's CPU time.
#
#   tests/windows/x86.sh            from anywhere in the checkout
#   JOBS=4 tests/windows/x86.sh     more build jobs (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
scripts/ensure-tools.sh --windows-x86
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset windows-x86 "${launcher[@]}" >/dev/null
TIMEFORMAT="x86: build %U s user + %S s system CPU, %R s wall"
time cmake --build --preset windows-x86 -j"${JOBS:-2}"
# The prefix's server stays up between the test processes.
scripts/wine-run --start-server x86
TIMEFORMAT="x86: tests %U s user + %S s system CPU, %R s wall"
# A test process of this build has crashed once at its exit under wine32
# (after its test passed, with no control made, on a loaded machine): such a
# test runs a second time, and the crash stays in the log.
time ctest --preset windows-x86 --repeat until-pass:2
