#!/usr/bin/env bash
# Two users of one machine each get their own log folder under the shared
# temporary folder, or under one configured folder name with the user
# placeholder, and a user whose folder another user holds is told on
# standard error once, instead of losing every line unnoticed. Runs as root
# (setpriv takes the second user); skipped (77) otherwise.
#
# The second user must reach the program wherever the checkout lives (a
# home folder of mode 0700, a mktemp -d folder): it runs a copy, with the
# libraries it finds outside the system's folders, in a fresh folder under
# /tmp that every user can enter.
#
#   TwoUsers.sh TESSOR_CLI
set -euo pipefail
built_cli=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root to act as a second user"; exit 77; }
command -v setpriv >/dev/null || { echo "needs setpriv"; exit 77; }
other=65534
other_name=$(getent passwd "$other" | cut -d: -f1 || true)
[ -n "$other_name" ] || other_name=$other
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/tessor-two-users.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -m 0755 "$work/bin"
cli=$work/bin/tessor-cli
cp "$built_cli" "$cli"
# ldd lines: "libtessor.so.1 => /path/libtessor.so.1 (0x...)"
ldd "$built_cli" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | while read -r lib; do
  case $lib in /lib/* | /lib64/* | /usr/*) ;; *) cp -L "$lib" "$work/bin/" ;; esac
done
chmod -R a+rX "$work/bin"
export LD_LIBRARY_PATH=$work/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
shared=$work/tmp
mkdir -m 1777 "$shared"
script=$work/version.tessor
printf 'GetVersion\n' >"$script"  # the library's unload line is enough
chmod 0644 "$script"

run_as() {  # run_as UID TMPDIR OUT
  local uid=$1 tmp=$2 out=$3
  local -a as=()
  [ "$uid" -ne 0 ] && as=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  env -u TESSOR_LOG_DIR TMPDIR="$tmp" HOME=/ "${as[@]}" timeout 60 "$cli" --script "$script" >"$out" 2>&1 ||
    { cat "$out" >&2; fail "tessor-cli as uid $uid"; }
}

# 1. root first (the first user used to own the one shared folder), then the other user.
run_as 0 "$shared" "$work/root.out"
run_as "$other" "$shared" "$work/other.out"
for who in "root:0" "$other_name:$other"; do
  name=${who%%:*} uid=${who##*:}
  dir=$shared/Tessor-$name
  [ -d "$dir" ] || fail "no folder $dir: $(ls -la "$shared")"
  [ "$(stat -c %u:%a "$dir")" = "$uid:700" ] || fail "$dir is $(stat -c %u:%a "$dir"), not $uid:700"
  grep -q "ExitInstance" "$dir"/RECClient-*.log || fail "no line in $dir"
done
if grep -q "log lines are dropped" "$work/root.out" "$work/other.out"; then fail "a warning without cause"; fi

# 2. The other user's folder already made by root: the lines cannot go
#    there, and the user is told once, not once per line.
taken=$work/taken
mkdir -m 1777 "$taken"
mkdir -m 0700 "$taken/Tessor-$other_name"
run_as "$other" "$taken" "$work/taken.out"
n=$(grep -c "^tessor: log lines are dropped: $taken/Tessor-$other_name: " "$work/taken.out" || true)
[ "$n" -eq 1 ] || { cat "$work/taken.out" >&2; fail "expected one warning, got $n"; }
[ -z "$(ls -A "$taken/Tessor-$other_name")" ] || fail "lines went into another user's folder"

# 3. A configured folder (TESSOR_LOG_DIR, the bridge's log_dir) is one
#    setting for every agent of the machine: with the user placeholder each
#    gets their own; without it the second is refused as such, not with a
#    bare "Permission denied" (the folder, mode 0700, cannot be read).
conf=$work/conf
mkdir -m 1777 "$conf"
run_conf() {  # run_conf UID TESSOR_LOG_DIR OUT
  local uid=$1 dir=$2 out=$3
  local -a as=()
  [ "$uid" -ne 0 ] && as=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  env TESSOR_LOG_DIR="$dir" HOME=/ "${as[@]}" timeout 60 "$cli" --script "$script" >"$out" 2>&1 ||
    { cat "$out" >&2; fail "tessor-cli as uid $uid with TESSOR_LOG_DIR=$dir"; }
}
run_conf 0 "$conf/tessor-%u" "$work/conf-root.out"
run_conf "$other" "$conf/tessor-%u" "$work/conf-other.out"
for who in "root:0" "$other_name:$other"; do
  name=${who%%:*} uid=${who##*:}
  dir=$conf/tessor-$name
  [ "$(stat -c %u:%a "$dir" 2>/dev/null)" = "$uid:700" ] || fail "$dir: $(ls -la "$conf")"
  grep -q "ExitInstance" "$dir"/RECClient-*.log || fail "no line in $dir"
done
if grep -q "log lines are dropped" "$work/conf-root.out" "$work/conf-other.out"; then fail "a warning without cause"; fi
run_conf 0 "$conf/shared" "$work/shared-root.out"
run_conf "$other" "$conf/shared" "$work/shared-other.out"
grep -qx "tessor: log lines are dropped: $conf/shared: it belongs to another user" "$work/shared-other.out" ||
  { cat "$work/shared-other.out" >&2; fail "the second user of one configured folder is not told it is another's"; }

echo "two users, two folders"
