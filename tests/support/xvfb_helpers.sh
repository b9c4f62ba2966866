# Helpers of the tests that work the real program on a virtual X server, sourced inside the
# xvfb_run.sh session from $DV_XVFB_HELPERS, which each test sets to this file. They expect $pid,
# the program under test.

# Ends the test with a reason.
fail() { echo "FAILED: $1"; exit 1; }
# Fails when the program under test has ended.
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended early"; }
# A screenshot of the whole screen.
shot() { import -window root "$1" 2>/dev/null; }
# Waits until "$@" succeeds or the deadline (seconds) passes, failing when the program ends first.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    alive
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}
# Waits up to SECONDS for the program to end; false when it still runs then.
ended_within() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}
