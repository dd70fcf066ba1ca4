#!/usr/bin/env bash
# Installs the whole project into a temporary prefix, moves the prefix
# elsewhere (the programs must find the library relative to themselves),
# and runs from there: every installed program (each has the relative run
# path), tessor-cli with its embedded simulator, orv-sim as a server for
# tessor-cli and for the C++ example host built against the installed
# package, tessor-bridge serving its page and client module from its
# installed web files. Last, a library-and-tools configuration must not need
# GoogleTest or Google Benchmark.
#
#   InstalledPrograms.sh BUILD_DIR WORK_DIR SOURCE_DIR CXX_COMPILER [SANITIZE_FLAGS]
set -euo pipefail
build=$1 work=$2 src=$3 cxx=$4 san=${5:-}
rm -rf "$work"
mkdir -p "$work/log"
export TESSOR_LOG_DIR=$work/log
unset LD_LIBRARY_PATH
sim_pid=
bridge_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$bridge_pid" ]; then kill "$bridge_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in $1"; }
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.out"
mv "$work/prefix" "$work/moved"
p=$work/moved
[ -x "$p/bin/tessor-cli" ] || fail "tessor-cli not installed"
[ -x "$p/bin/orv-sim" ] || fail "orv-sim not installed"
[ -x "$p/bin/tessor-bridge" ] || fail "tessor-bridge not installed"
# Every installed program: it starts from the moved prefix, and one that
# uses the library finds it relative to itself.
for prog in "$p"/bin/*; do
  "$prog" --help >"$work/help.out" 2>&1 || { cat "$work/help.out" >&2; fail "$(basename "$prog") --help"; }
  if command -v readelf >/dev/null && readelf -d "$prog" | grep -q 'NEEDED.*libtessor'; then
    readelf -d "$prog" | grep -q 'R.*PATH.*\$ORIGIN/\.\./lib' || fail "$(basename "$prog") has no relative run path"
  fi
done

# 1. tessor-cli with the simulator it embeds.
cat >"$work/tiny.tessor" <<'EOF'
ConnectToORV 127.0.0.1 $SIMPORT
LoginToORV 2001 A100 1234 T1
wait LoginSuccess
DisconnectFromORV
EOF
timeout 120 "$p/bin/tessor-cli" --sim 0 --script "$work/tiny.tessor" >"$work/cli-sim.out" 2>&1 ||
  { cat "$work/cli-sim.out" >&2; fail "tessor-cli --sim 0"; }
expect "$work/cli-sim.out" "ConnectToORV -> 1"
expect "$work/cli-sim.out" "event LoginSuccess 2"

# 2. orv-sim from the prefix as the server.
"$p/bin/orv-sim" --port 0 </dev/null >"$work/sim.out" 2>&1 &
sim_pid=$!
port=
for _ in $(seq 1 2000); do  # until it reports its port (10 s at most)
  port=$(sed -n 's/.*"event":"listening".*"port":\([0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "orv-sim ended: $(cat "$work/sim.out")"
  sleep 0.005
done
[ -n "$port" ] || fail "orv-sim reported no port"
i2=$((port > 32767 ? port - 65536 : port))  # the I2 that ConnectToORV takes
sed "s/\\\$SIMPORT/$i2/" "$work/tiny.tessor" >"$work/server.tessor"
timeout 120 "$p/bin/tessor-cli" --script "$work/server.tessor" >"$work/cli.out" 2>&1 ||
  { cat "$work/cli.out" >&2; fail "tessor-cli against orv-sim"; }
expect "$work/cli.out" "event LoginSuccess 2"

# 3. The C++ example host, built against the installed package.
cmake -S "$src/examples/cpp-host" -B "$work/cpp-host" -DCMAKE_PREFIX_PATH="$p" -DCMAKE_CXX_COMPILER="$cxx" \
  "-DCMAKE_CXX_FLAGS=$san" "-DCMAKE_EXE_LINKER_FLAGS=$san" >"$work/cpp-cfg.out" 2>&1 ||
  { cat "$work/cpp-cfg.out" >&2; fail "configure the C++ example"; }
cmake --build "$work/cpp-host" >"$work/cpp-build.out" 2>&1 || { cat "$work/cpp-build.out" >&2; fail "build it"; }
timeout 120 "$work/cpp-host/tessor-cpp-host" 127.0.0.1 "$port" >"$work/cpp.out" 2>&1 ||
  { cat "$work/cpp.out" >&2; fail "the C++ example"; }
expect "$work/cpp.out" "link main receiving 127.0.0.1:$port"
expect "$work/cpp.out" "event SetCurrentCallID"
expect "$work/cpp.out" "session logged_in"
expect "$work/cpp.out" "link main none :0"
expect "$work/cpp.out" "] LoginToORV : Tenant(T1), DN(2001), ID(A100), PWD(****)"
if grep -q "1234)" "$work/cpp.out"; then fail "a password reached the log hook"; fi
expect "$work/sim.out" '"name":"C_LOGIN"'

# The Qt desk example builds against the installed package too, when Qt 6 is there.
cmake -S "$src/examples/qt-desk" -B "$work/qt-desk" -DCMAKE_PREFIX_PATH="$p" -DCMAKE_CXX_COMPILER="$cxx" \
  "-DCMAKE_CXX_FLAGS=$san" "-DCMAKE_EXE_LINKER_FLAGS=$san" >"$work/qt-cfg.out" 2>&1 ||
  { cat "$work/qt-cfg.out" >&2; fail "configure the Qt desk example"; }
if grep -q "tessor-qt-desk is not built" "$work/qt-cfg.out"; then
  echo "Qt 6 Widgets not found: the Qt desk example was not built"
else
  cmake --build "$work/qt-desk" >"$work/qt-build.out" 2>&1 || { cat "$work/qt-build.out" >&2; fail "build the Qt desk"; }
fi

kill -TERM "$sim_pid"
wait "$sim_pid" || fail "orv-sim did not end cleanly"
sim_pid=

# 4. tessor-bridge serves / and /tessor.js from the installed web files
#    (its settings from an empty file, never the machine's or the user's).
: >"$work/bridge.conf"
"$p/bin/tessor-bridge" --config "$work/bridge.conf" --port 0 >"$work/bridge.out" 2>"$work/bridge.err" &
bridge_pid=$!
bport=
for _ in $(seq 1 2000); do  # until it reports its port (10 s at most)
  bport=$(sed -n 's|^listening http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$work/bridge.out" | head -n1)
  [ -n "$bport" ] && break
  kill -0 "$bridge_pid" 2>/dev/null || fail "tessor-bridge ended: $(cat "$work/bridge.err")"
  sleep 0.005
done
[ -n "$bport" ] || fail "tessor-bridge reported no port"
get() {  # get PATH OUT: the whole response of a GET
  exec 3<>"/dev/tcp/127.0.0.1/$bport"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" "$bport" >&3
  timeout 10 cat <&3 >"$2"
  exec 3<&-
}
get /tessor.js "$work/tessor.js.http"
head -n1 "$work/tessor.js.http" | grep -q '^HTTP/1.1 200' || fail "GET /tessor.js: $(head -n1 "$work/tessor.js.http")"
grep -qF "$(grep -m1 'export const PROTOCOL' "$p/share/tessor/web/tessor.js")" "$work/tessor.js.http" ||
  fail "/tessor.js is not the installed client module"
get / "$work/page.http"
head -n1 "$work/page.http" | grep -q '^HTTP/1.1 200' || fail "GET /: $(head -n1 "$work/page.http")"
grep -qF "$(grep -m1 '<title>' "$p/share/tessor/web/desk/index.html")" "$work/page.http" ||
  fail "/ is not the installed desk page"
[ -f "$p/share/tessor/web/tessor.d.ts" ] || fail "tessor.d.ts is not installed"
kill -TERM "$bridge_pid"
wait "$bridge_pid" || fail "tessor-bridge did not end cleanly: $(cat "$work/bridge.err")"
bridge_pid=

# 5. Library and tools only: neither GoogleTest nor Google Benchmark is needed.
cmake -S "$src" -B "$work/tools-only" -DTESSOR_BUILD_TESTS=OFF -DTESSOR_BUILD_BENCH=OFF -DTESSOR_WERROR=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/tools-only.out" 2>&1 ||
  { cat "$work/tools-only.out" >&2; fail "a library-and-tools configuration needs a test package"; }
echo "installed programs ran from $p"
