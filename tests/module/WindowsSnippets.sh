#!/usr/bin/env bash
# Builds every Windows C and C++ snippet of the README and of docs/*.md
# (```c-windows and ```cpp-windows blocks, each a whole program) with the
# mingw-w64 cross compiler, the way the docs tell a host to: the headers,
# -L the folder of the import library, -ltessor.
#
#   WindowsSnippets.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER IMPORT_LIBRARY OBJDUMP
set -euo pipefail
src=$1 work=$2 cc=$3 cxx=$4 implib=$5 objdump=$6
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
  "$objdump" -p "${f%.*}.exe" | grep -qi 'DLL Name: tessor.dll' ||
    { echo "FAIL: Windows snippet $(basename "$f") does not import tessor.dll"; exit 1; }
done
[ "$count" -ge 1 ] || { echo "FAIL: found no Windows C/C++ snippet in $src/README.md and docs/"; exit 1; }
echo "built $count Windows snippets"
