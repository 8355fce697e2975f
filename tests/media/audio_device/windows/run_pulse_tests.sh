#!/usr/bin/env bash
# Runs the Windows sound layer's device tests under wine on a private
# PulseAudio daemon (the Linux tests' tests/media/audio_device/test.pa),
# which wine's sound driver reaches through PULSE_SERVER:
#
#   run_pulse_tests.sh BUILD_DIR TESTS.exe [ARGS...]
set -euo pipefail
BUILD="$1"
shift
HERE="$(cd "$(dirname "$0")" && pwd)"
SOURCE="$(cd "$HERE/../../../.." && pwd)"
dir="$(mktemp -d /tmp/kovra-winpa-XXXXXX)"
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
sed "s|@PIPE@|$dir/pipe.fifo|g" "$SOURCE/tests/media/audio_device/test.pa" >"$dir/test.pa"
XDG_RUNTIME_DIR="$dir" HOME="$dir" PULSE_SERVER= DBUS_SESSION_BUS_ADDRESS= \
  /usr/bin/pulseaudio -n -F "$dir/test.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  </dev/null >"$dir/daemon.log" 2>&1 &
pid=$!
export PULSE_SERVER="unix:$dir/pulse/native"
# What wine_run.sh hands the program.
export KOVRA_WINE_PULSE_SERVER="$PULSE_SERVER"
for _ in $(seq 1 200); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { cat "$dir/daemon.log" >&2; exit 1; }
  sleep 0.05
done
pactl info >/dev/null 2>&1 || { echo "run_pulse_tests.sh: the daemon did not answer" >&2; exit 1; }
# The daemon's end on the test's request: it writes REQUESTS/kill, which
# goes once the daemon has.
export KOVRA_PULSE_REQUESTS="$dir/requests"
mkdir -p "$KOVRA_PULSE_REQUESTS"
(
  while kill -0 "$pid" 2>/dev/null && [ -d "$KOVRA_PULSE_REQUESTS" ]; do
    if [ -e "$KOVRA_PULSE_REQUESTS/kill" ]; then
      kill -KILL "$pid"
      rm -f "$KOVRA_PULSE_REQUESTS/kill"
      break
    fi
    sleep 0.05
  done
) </dev/null &
requests_pid=$!
set +e
"$SOURCE/tests/hosts/windows/wine_run.sh" "$BUILD" "$@"
rc=$?
set -e
rm -rf "$KOVRA_PULSE_REQUESTS"
wait "$requests_pid" 2>/dev/null || true
exit $rc
