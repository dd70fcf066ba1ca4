#!/usr/bin/env bash
# An MSVC-style host: a C object compiled by clang for the MSVC target (no
# MSVC headers or runtime: tessor.h alone, freestanding), linked by lld-link
# against tessor.lib only, run under Wine beside tessor.dll. It calls the
# C API through the import library's __imp_ pointers.
#
#   MsvcImportLib.sh x86|x64 tessor.lib tessor.dll include-dir work-dir wine-run
set -euo pipefail
arch=$1 lib=$2 dll=$3 inc=$4 work=$5 winerun=$6
case $arch in
  x86) target=i686-pc-windows-msvc ;;
  x64) target=x86_64-pc-windows-msvc ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work"
cat >"$work/host.c" <<'C'
#include "tessor/tessor.h"

/* No C runtime: the entry point's answer is the process's exit code. */
int mainCRTStartup(void) {
  int major = 0, minor = 0, patch = 0, build = 0;
  const char* v = tessor_version();
  const char* expected = TESSOR_VERSION_TEXT;
  tessor_control* ctl = 0;
  int i = 0;
  tessor_version_numbers(&major, &minor, &patch, &build);
  if (major != TESSOR_VERSION_MAJOR || build != TESSOR_VERSION_BUILD) return 10;
  for (i = 0; expected[i] != 0; ++i)
    if (v[i] != expected[i]) return 11;
  if (tessor_create(TESSOR_PROGID_CONTROL, &ctl) != TESSOR_OK || ctl == 0) return 12;
  if (tessor_activate(ctl) != TESSOR_OK) return 13;
  if (tessor_destroy(ctl) != TESSOR_OK) return 14;
  return tessor_loop_run_for(0) == TESSOR_OK ? 0 : 15;
}
C
clang --target=$target -ffreestanding -fno-stack-protector -O1 -I"$inc" -c "$work/host.c" -o "$work/host.obj"
lld-link -nologo -entry:mainCRTStartup -subsystem:console -nodefaultlib "-machine:$arch" \
  "$work/host.obj" "$lib" "-out:$work/host.exe"
cp "$dll" "$work/"
cd "$work"
set +e
"$winerun" ./host.exe
rc=$?
set -e
if [ $rc -ne 0 ]; then
  echo "host.exe ($arch, linked against tessor.lib) answered $rc" >&2
  exit 1
fi
echo "host.exe ($arch) linked against tessor.lib with lld-link ran under Wine"
