#!/usr/bin/env bash
# Builds every C and C++ snippet of the README and of docs/*.md as written
# (each is a whole program), links it against the library, and checks the
# Python snippets' syntax. The C++ header is also built with C++17 and
# without exceptions.
#
#   ReadmeSnippets.sh SOURCE_DIR WORK_DIR INCLUDE_DIR LIBRARY C_COMPILER CXX_COMPILER [SANITIZE_FLAGS] [PYTHON]
set -euo pipefail
src=$1 work=$2 inc=$3 lib=$4 cc=$5 cxx=$6 san=${7:-} py=${8:-}
rm -rf "$work"
mkdir -p "$work"
# One file per fenced block: snippet-N.c, snippet-N.cpp, snippet-N.py.
awk -v dir="$work" '
  /^```(c|cpp|python)[[:space:]]*$/ { lang = substr($0, 4); gsub(/[[:space:]]/, "", lang);
                                      ext = lang == "python" ? "py" : lang; n++;
                                      file = sprintf("%s/snippet-%d.%s", dir, n, ext); next }
  /^```/ { file = ""; next }
  file != "" { print > file }
' "$src/README.md" "$src"/docs/*.md
# The loop adapters' snippets need GLib's flags (Boost.Asio is header-only).
glib=$(pkg-config --cflags --libs glib-2.0 2>/dev/null || true)
# The Qt adapter's snippets need Qt's flags, and -fPIC, which Qt requires.
qt=$(pkg-config --cflags --libs Qt6Widgets 2>/dev/null || true)
# GCC rejects Asio's fences under ThreadSanitizer as -Werror=tsan; the
# library's own build says the same (see the top CMakeLists.txt).
case $san in *thread*) "$cxx" --version | grep -q clang || san="$san -Wno-tsan" ;; esac
count=0
for f in "$work"/snippet-*.c "$work"/snippet-*.cpp; do
  [ -e "$f" ] || continue
  count=$((count + 1))
  case $f in
    *.c) "$cc" -std=c11 -Wall -Wextra -Werror $san -I"$inc" "$f" "$lib" $glib -o "${f%.*}" ;;
    *.cpp)
      extra=""
      if grep -q 'adapters/qt.hpp' "$f"; then
        [ -n "$qt" ] || { echo "FAIL: snippet $(basename "$f") needs Qt 6 Widgets (scripts/ensure-tools.sh installs it)"; exit 1; }
        extra="$qt -fPIC"
      fi
      "$cxx" -std=c++17 -Wall -Wextra -Werror $san -I"$inc" "$f" "$lib" $extra -o "${f%.*}" ;;
  esac || { echo "FAIL: snippet $(basename "$f") does not build:"; cat -n "$f"; exit 1; }
done
[ "$count" -ge 2 ] || { echo "FAIL: found $count C/C++ snippets in $src/README.md and docs/"; exit 1; }
if [ -n "$py" ]; then
  for f in "$work"/snippet-*.py; do
    [ -e "$f" ] || continue
    "$py" -m py_compile "$f" || { echo "FAIL: snippet $(basename "$f")"; exit 1; }
  done
fi
# The C++ layer with C++17 and without exceptions.
printf '#include <tessor/tessor.hpp>\nint main() { auto c = tessor::api::Control::Create(); tessor::api::Loop::RunFor(0); return c ? 0 : 1; }\n' \
  >"$work/noexcept.cpp"
"$cxx" -std=c++17 -fno-exceptions -Wall -Wextra -Werror $san -I"$inc" "$work/noexcept.cpp" "$lib" -o "$work/noexcept" ||
  { echo "FAIL: tessor.hpp does not build without exceptions"; exit 1; }
echo "built $count snippets"
