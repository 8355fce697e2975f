#!/usr/bin/env bash
# Every UDP datagram of a join and a media exchange starts with its own
# length: the leading u16 (little-endian) of each frame equals the UDP payload
# length, as tshark sees the datagrams on lo. The loopback service program
# runs on free ports; two engines (the transport tests' external-service
# test) join a channel through it and exchange audio, video, broadcasts and a
# stream message while tshark captures the service's ports.
#
#   tshark_check.sh SERVICE_PROGRAM TRANSPORT_TESTS_PROGRAM
#
# Exits 77 (ctest's skip code here) with a "skipped:" line when tshark is not
# installed or may not capture on lo.
set -euo pipefail

TSHARK=/usr/bin/tshark
PYTHON=/usr/bin/python3
if [ ! -x "$TSHARK" ]; then
  echo "skipped: tshark not installed"
  exit 77
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 SERVICE_PROGRAM TRANSPORT_TESTS_PROGRAM" >&2
  exit 2
fi
SERVICE="$1"
TESTS="$2"

work="$(mktemp -d /tmp/kovra_tshark_XXXXXX)"
service_pid=""
tshark_pid=""
cleanup() {
  if [ -n "$tshark_pid" ]; then kill "$tshark_pid" 2>/dev/null || true; wait "$tshark_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s for a line matching the pattern in the file; 1 when the
# process died or the time ran out.
wait_for() {
  local pattern="$1" file="$2" pid="$3"
  for _ in $(seq 200); do
    if grep -q "$pattern" "$file" 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.05
  done
  return 1
}

"$SERVICE" --control-port 0 --edge-port 0 >"$work/service.out" 2>&1 &
service_pid=$!
if ! wait_for '^loopback service: control' "$work/service.out" "$service_pid"; then
  echo "tshark_check: the loopback service did not start:" >&2
  cat "$work/service.out" >&2
  exit 1
fi
# "loopback service: control udp+tcp 127.0.0.1:P, edge udp 127.0.0.1:Q"
listening="$(grep -m1 '^loopback service: control' "$work/service.out")"
control_port="$(sed -E 's/.*control udp\+tcp [0-9.]+:([0-9]+),.*/\1/' <<<"$listening")"
edge_port="$(sed -E 's/.*edge udp [0-9.]+:([0-9]+).*/\1/' <<<"$listening")"

"$TSHARK" -i lo -f "host 127.0.0.1 and (udp port $control_port or udp port $edge_port)" \
  -w "$work/capture.pcapng" >"$work/tshark.out" 2>&1 &
tshark_pid=$!
if ! wait_for 'Capturing on' "$work/tshark.out" "$tshark_pid"; then
  if grep -qi 'permission\|not permitted' "$work/tshark.out"; then
    echo "skipped: tshark may not capture on lo here"
    sed 's/^/  /' "$work/tshark.out"
    exit 77
  fi
  echo "tshark_check: tshark did not start capturing:" >&2
  cat "$work/tshark.out" >&2
  exit 1
fi
# The capture runs once the interface is reported; a moment more for the
# filter to be in place.
sleep 0.5

if ! KOVRA_LOOPBACK_SERVICE="127.0.0.1:$control_port" "$TESTS" \
    --gtest_filter='LoopbackExternalServiceTest.*' >"$work/tests.out" 2>&1 ||
   ! grep -q '^\[       OK \] LoopbackExternalServiceTest.JoinAndExchangeMedia' "$work/tests.out"; then
  echo "tshark_check: the join and exchange through the service failed:" >&2
  cat "$work/tests.out" >&2
  exit 1
fi

sleep 0.5
kill -INT "$tshark_pid"
wait "$tshark_pid" || true
tshark_pid=""

"$TSHARK" -r "$work/capture.pcapng" -T fields -e frame.number -e udp.length -e udp.payload \
  >"$work/frames.txt" 2>"$work/read.err" || {
  echo "tshark_check: cannot read the capture:" >&2
  cat "$work/read.err" >&2
  exit 1
}

"$PYTHON" - "$work/frames.txt" <<'EOF'
import sys

# Frames the join and the exchange must have put on the wire: create channel
# and its answer, login and its answer, ping and pong, audio, video (new
# format), both broadcasts and a stream message.
EXPECTED = {36: "create channel", 37: "create channel answer", 68: "login",
            69: "login answer", 111: "ping", 112: "pong", 25: "audio",
            103: "video", 31: "broadcast", 97: "broadcast3", 119: "stream message"}

count = 0
bad = []
uris = {}
for line in open(sys.argv[1]):
    fields = line.rstrip("\n").split("\t")
    if len(fields) != 3:
        continue
    number, udp_length, payload = fields
    data = bytes.fromhex(payload.replace(":", ""))
    count += 1
    payload_length = int(udp_length) - 8
    declared = data[0] | (data[1] << 8) if len(data) >= 2 else -1
    if len(data) != payload_length or declared != payload_length:
        bad.append("frame %s: udp payload %d bytes, leading length %d" %
                   (number, payload_length, declared))
        continue
    if len(data) >= 6:
        uri = data[4] | (data[5] << 8)
        uris[uri] = uris.get(uri, 0) + 1

missing = [name for uri, name in sorted(EXPECTED.items()) if uri not in uris]
print("tshark_check: %d UDP frames captured, uris %s" %
      (count, ", ".join("%d x%d" % (u, n) for u, n in sorted(uris.items()))))
if bad:
    print("tshark_check: frames whose leading length is not their size:")
    for b in bad[:20]:
        print("  " + b)
    sys.exit(1)
if missing:
    print("tshark_check: not in the capture: " + ", ".join(missing))
    sys.exit(1)
print("tshark_check: every UDP frame starts with its own length")
EOF
