#!/usr/bin/env bash
# The main job with Windows programs under Wine, over 127.0.0.1:
#   1. tessor-cli.exe against the Linux orv-sim;
#   2. (smoke) orv-sim.exe against the Linux tessor-cli.
# Each transcript must equal the Linux one with the simulator embedded.
#
#   tests/windows/cli-main-job.sh build/default build/windows
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "${1:?usage: cli-main-job.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
windows=$(cd "${2:?usage: cli-main-job.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
work=$windows/main-job
rm -rf "$work"
mkdir -p "$work"

run() {
  local name=$1
  shift
  local t0=$(date +%s)
  echo "== $name"
  python3 "$root/tests/windows/main_job.py" --reference "$linux/tools/cli/tessor-cli" \
    --script "$root/examples/agent-session.tessor" --work "$work/$name" "$@"
  echo "   ($(( $(date +%s) - t0 )) s)"
}

run cli-under-wine --cli "$root/scripts/wine-run $windows/bin/tessor-cli.exe" \
  --sim "$linux/tools/orvsim/orv-sim"
run sim-under-wine --cli "$linux/tools/cli/tessor-cli" \
  --sim "$root/scripts/wine-run $windows/bin/orv-sim.exe"
