# Stage times for the test and CI scripts (sourced, not run):
#   stage NAME     ends the stage before it and starts NAME
# At the script's exit the last stage ends too, marked FAILED when the
# script fails. The outermost script that sources this file owns the list
# (TESSOR_STAGE_LOG, which the scripts it calls inherit and append to) and
# prints it as a table when it exits, failed or not.
_stage_name=""
_stage_t0=0
if [ -z "${TESSOR_STAGE_LOG:-}" ]; then
  TESSOR_STAGE_LOG=$(mktemp /tmp/tessor-stages-XXXXXX)
  TESSOR_STAGE_START=$(date +%s)
  export TESSOR_STAGE_LOG TESSOR_STAGE_START
  _stage_owner=1
else
  _stage_owner=0
fi

_stage_close() {
  [ -n "$_stage_name" ] || return 0
  printf '%s\t%d\t%s\n' "$_stage_name" $(($(date +%s) - _stage_t0)) "$1" >>"$TESSOR_STAGE_LOG"
  _stage_name=""
}

stage() {
  _stage_close ok
  _stage_name=$1
  _stage_t0=$(date +%s)
  echo "== $1 (at $((_stage_t0 - TESSOR_STAGE_START)) s)"
}

_stage_exit() {
  local rc=$?
  if [ "$rc" -eq 0 ]; then _stage_close ok; else _stage_close "FAILED (exit $rc)"; fi
  if [ "$_stage_owner" = 1 ]; then
    echo
    echo "== stage times"
    awk -F'\t' '{ printf "%-44s %5d s  %3d:%02d  %s\n", $1, $2, $2 / 60, $2 % 60, $3; t += $2 }
      END { printf "%-44s %5d s  %3d:%02d\n", "total", t, t / 60, t % 60 }' "$TESSOR_STAGE_LOG"
    rm -f "$TESSOR_STAGE_LOG"
  fi
  exit "$rc"
}
trap _stage_exit EXIT
