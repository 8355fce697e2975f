#!/usr/bin/env bash
# Runs a Windows program of the Windows tree under wine64:
#
#   wine_run.sh BUILD_DIR PROGRAM.exe [ARGS...]
#
# The wine prefix lives in BUILD_DIR/wine-prefix and is made on first use
# (about 20 s); Mono and Gecko are turned off so that wine downloads nothing.
# Unless KOVRA_WINE_DISPLAY names one, the run gets an Xvfb of its own, which
# goes with it. The program's exit code is the script's.
set -euo pipefail
BUILD="$1"
shift
WINE="${KOVRA_WINE:-/usr/lib/wine/wine64}"
WINESERVER="$(dirname "$WINE")/wineserver"
export WINEPREFIX="${KOVRA_WINEPREFIX:-$BUILD/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEARCH=win64
# The engine opens wine's sound devices: a test's own daemon where the
# caller names one in KOVRA_WINE_PULSE_SERVER, else none at all (never the
# session's server, whatever PULSE_SERVER says).
export PULSE_SERVER="${KOVRA_WINE_PULSE_SERVER:-unix:$BUILD/no-sound-server/native}"

xvfb_pid=""
cleanup() {
  # A session of its own: every wine process of this prefix (wine's own
  # desktop and tray among them), then the display they used. On a display
  # the caller gave, the caller ends the session.
  if [ -n "$xvfb_pid" ]; then
    "$WINESERVER" -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# An Xvfb of its own that answers (xdpyinfo): a server that lost its display
# to another one starting at the same moment is replaced, three times at most.
start_xvfb() {
  local fdfile attempt
  for attempt in 1 2 3; do
    fdfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 1 200); do
      [ -s "$fdfile" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    DISPLAY=":$(head -n 1 "$fdfile")"
    rm -f "$fdfile"
    if [ "$DISPLAY" != ":" ] && xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
      export DISPLAY
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  echo "wine_run.sh: no Xvfb could be started" >&2
  return 1
}

if [ -n "${KOVRA_WINE_DISPLAY:-}" ]; then
  export DISPLAY="$KOVRA_WINE_DISPLAY"
else
  start_xvfb
fi

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -e "$WINEPREFIX/.kovra-ready" ]; then
    "$WINE" wineboot --init >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.kovra-ready"
  fi
) 9>"$BUILD/wine-prefix.lock"

set +e
"$WINE" "$@"
rc=$?
set -e
exit $rc
