#!/usr/bin/env bash
# Runs a Windows program under Xvfb in a Wine prefix that only the tests
# needing a desktop use. A prefix has one desktop, made by whichever
# process first needs it: in the shared prefix a test without a display
# may have made it already (then no window can be created), and one left
# by an earlier run would talk to an Xvfb that is gone. So this prefix's
# server is ended after each run.
#
#   with-desktop.sh PREFIX-DIR wine-run PROGRAM [ARGS...]
set -uo pipefail
prefix=$1 winerun=$2
shift 2
export TESSOR_WINEPREFIX=$prefix TESSOR_WINEPREFIX_X86=$prefix
end_server() { WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }
end_server
xvfb-run -a "$winerun" "$@"
rc=$?
end_server
exit $rc
