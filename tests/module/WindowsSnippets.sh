#!/usr/bin/env bash
# Builds every Windows C and C++ snippet of the README and of docs/*.md
# (```c-windows and ```cpp-windows blocks, each a whole program) with the
# mingw-w64 cross compiler, the way the docs tell a host to: the headers,
# -L the folder of the import library, -ltessor. With the build tree, the
# first one is built again through the CMake package as the docs tell
# (the tree installed, find_package with Tessor_DIR and the toolchain). With
# the simulator, the snippets that take SERVER PORT run under Wine against
# it, on a port above 32767 (its free ports all are), and must connect.
#
#   WindowsSnippets.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER IMPORT_LIBRARY OBJDUMP
#                      [BUILD_DIR [DLL ORV_SIM_EXE]]
set -euo pipefail
src=$1 work=$2 cc=$3 cxx=$4 implib=$5 objdump=$6 tree=${7:-} dll=${8:-} sim=${9:-}
rm -rf "$work"
mkdir -p "$work"
awk -v dir="$work" '
  /^```(c|cpp)-windows[[:space:]]*$/ { lang = substr($0, 4); sub(/-windows.*/, "", lang); n++;
                                       file = sprintf("%s/snippet-%d.%s", dir, n, lang); next }
  /^```/ { file = ""; next }
  file != "" { print > file }
' "$src/README.md" "$src"/docs/*.md
count=0
for f in "$work"/snippet-*.c "$work"/snippet-*.cpp; do
  [ -e "$f" ] || continue
  count=$((count + 1))
  case $f in
    *.c) "$cc" -std=c11 -Wall -Wextra -Werror "$f" -I "$src/include" -L "$(dirname "$implib")" -ltessor -o "${f%.*}.exe" ;;
    *.cpp) "$cxx" -std=c++17 -Wall -Wextra -Werror "$f" -I "$src/include" -L "$(dirname "$implib")" -ltessor -o "${f%.*}.exe" ;;
  esac || { echo "FAIL: Windows snippet $(basename "$f") does not build:"; cat -n "$f"; exit 1; }
  # A program that links the library imports its functions from tessor.dll.
  # (grep reads all of it: with -q, objdump could die of SIGPIPE and fail the pipe.)
  "$objdump" -p "${f%.*}.exe" | grep -i 'DLL Name: tessor.dll' >/dev/null ||
    { echo "FAIL: Windows snippet $(basename "$f") does not import tessor.dll"; exit 1; }
done
[ "$count" -ge 1 ] || { echo "FAIL: found no Windows C/C++ snippet in $src/README.md and docs/"; exit 1; }
echo "built $count Windows snippets"

if [ -n "$tree" ]; then
  first=
  for f in "$work"/snippet-*.c "$work"/snippet-*.cpp; do [ -e "$f" ] && { first=$f; break; }; done
  mkdir -p "$work/cmake-host"
  cp "$first" "$work/cmake-host/"
  lang=C
  case $first in *.cpp) lang=CXX ;; esac
  cat >"$work/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(host $lang)
find_package(Tessor REQUIRED)
add_executable(host $(basename "$first"))
target_link_libraries(host PRIVATE Tessor::tessor)
CMAKE
  cmake --install "$tree" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    { echo "FAIL: cmake --install $tree"; cat "$work/install.log"; exit 1; }
  if ! { cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
           -DTessor_DIR="$work/prefix/lib/cmake/Tessor" &&
         cmake --build "$work/cmake-host/build"; } >"$work/cmake-host.log" 2>&1; then
    echo "FAIL: $(basename "$first") does not build through find_package(Tessor) with Tessor_DIR:"
    cat "$work/cmake-host.log"; exit 1
  fi
  "$objdump" -p "$work/cmake-host/build/host.exe" | grep -i 'DLL Name: tessor.dll' >/dev/null ||
    { echo "FAIL: the host built through the CMake package does not import tessor.dll"; exit 1; }
  echo "built $(basename "$first") through the CMake package"
fi

[ -n "$sim" ] || exit 0

cp "$dll" "$work/"
wine_run=$src/scripts/wine-run
mkdir -p "$work/log"
export TESSOR_LOG_DIR=$work/log
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
# Waits up to a minute for PATTERN in FILE (the programs start slowly under
# Wine), and no longer than process PID lives.
wait_for() {
  for _ in $(seq 1 600); do
    grep -q "$1" "$2" && return 0
    [ -z "${3:-}" ] || kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
ran=0
for f in "$work"/snippet-*.c "$work"/snippet-*.cpp; do
  [ -e "$f" ] && grep -q 'SERVER \[PORT\]' "$f" || continue
  ran=$((ran + 1))
  out=$work/sim-$ran.out
  "$wine_run" "$sim" --port 0 >"$out" 2>&1 &
  pids+=($!)
  wait_for '"listening"' "$out" || { echo "FAIL: orv-sim.exe did not start:"; cat "$out"; exit 1; }
  port=$(grep -o '"port":[0-9]*' "$out" | head -n1 | cut -d: -f2)
  [ "$port" -gt 32767 ] || echo "note: the simulator's port $port is not above 32767"
  "$wine_run" "${f%.*}.exe" 127.0.0.1 "$port" >"$work/host-$ran.out" 2>&1 &
  host=$!
  pids+=($host)
  # Connected: the simulator accepted the link and got its first keep-alive,
  # so the host's loop runs the control's timers.
  if ! wait_for 'C_KEEP_ALIVE' "$out" "$host"; then
    echo "FAIL: $(basename "$f") did not connect to port $port:"; cat "$work/host-$ran.out" "$out"; exit 1
  fi
  kill "$host" 2>/dev/null || true
  echo "$(basename "$f") connected to port $port"
done
[ "$ran" -ge 1 ] || { echo "FAIL: no Windows snippet takes SERVER [PORT]"; exit 1; }
