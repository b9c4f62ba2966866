#!/usr/bin/env bash
# xvfb-run on a display number that no other test is starting a server on. "xvfb-run -a" alone takes
# the first number without a lock file, so two runs started together can pick the same one; the
# loser's server fails to start and its program then knocks on the winner's display without the
# cookie. Numbers are handed out under a lock and stay reserved for a minute, by which time the
# server has made its own lock file.
#   xvfb_run.sh [xvfb-run options] COMMAND...
set -euo pipefail
dir=/tmp/dv-xvfb
mkdir -p "$dir"
exec 9>>"$dir/lock"
flock 9
now=$(date +%s)
n=100
while :; do
  reserved="$dir/reserved-$n"
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]] &&
     { [[ ! -e $reserved ]] || (( now - $(stat -c %Y "$reserved") > 60 )); }; then
    touch "$reserved"
    break
  fi
  n=$((n + 1))
done
flock -u 9
exec 9>&-
# The server must not reset when its last client goes: a test that kills its program and starts it
# again (the crash roads) would otherwise meet a server in the middle of its reset, or gone.
args=()
server_args=
while (($#)); do
  case $1 in
    -s|--server-args) server_args=$2; shift 2 ;;
    --server-args=*) server_args=${1#--server-args=}; shift ;;
    -e|-f|-n|-p|-w) args+=("$1" "$2"); shift 2 ;;
    -*) args+=("$1"); shift ;;
    *) break ;;
  esac
done
exec xvfb-run -n "$n" "${args[@]}" -s "${server_args:--screen 0 640x480x24} -noreset" "$@"
