#!/usr/bin/env bash
# The last-mile test over a lossy loopback: three network namespaces made
# here, whose lo drops 8 %, 40 % and none of the datagrams (netem, or where
# the kernel has no netem an nftables rule dropping that share of the UDP
# datagrams at lo's input hook, which each datagram crosses once). In each
# the services tests' namespace run starts the loopback service and the
# test with its real timers and checks the median of seven reports. Ping
# and echo both cross lo, so 8 % gives about 15 % seen (level 2) and 40 %
# about 64 % (level 5). The three runs go side by side.
#
#   lastmile_namespace_check.sh SERVICES_TESTS_PROGRAM
#
# Exits 77 (ctest's skip code here) with a "skipped:" line when no network
# namespace with a loss can be made.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 SERVICES_TESTS_PROGRAM" >&2
  exit 2
fi
TESTS="$1"
FILTER='--gtest_filter=LastMileTestTest.NamespaceLossGivesTheLevel'
UNSHARE=/usr/bin/unshare
LO_UP='/usr/sbin/ip link set lo up'

netem() { echo "/usr/sbin/tc qdisc add dev lo root netem loss $1%"; }
nft() {
  echo "/usr/sbin/nft add table inet kovraloss && /usr/sbin/nft add chain inet kovraloss in '{ type filter hook input priority 0; }' && /usr/sbin/nft add rule inet kovraloss in meta l4proto udp numgen random mod 100 '<' $1 drop"
}
probe() { "$UNSHARE" -n /bin/sh -c "$LO_UP && $1" >/dev/null 2>&1; }

if ! probe true; then
  echo "skipped: no network namespace can be made here"
  exit 77
fi
if probe "$(netem 1)"; then
  method=netem
elif probe "$(nft 1)"; then
  method=nft
else
  echo "skipped: no packet loss can be made in a network namespace (neither netem nor nftables)"
  exit 77
fi
echo "# loss made by $method"

work="$(mktemp -d /tmp/kovra_lastmile_ns_XXXXXX)"
trap 'rm -rf "$work"' EXIT

# loss percent, expected median level
runs="8:2 40:5 0:1"
pids=""
for run in $runs; do
  loss="${run%%:*}"
  level="${run##*:}"
  setup=true
  [ "$loss" -gt 0 ] && setup="$($method "$loss")"
  KOVRA_LASTMILE_NAMESPACE_LOSS="$loss" KOVRA_LASTMILE_NAMESPACE_LEVEL="$level" \
    "$UNSHARE" -n /bin/sh -c "$LO_UP && $setup && \"\$0\" $FILTER" "$TESTS" \
    >"$work/loss$loss.log" 2>&1 &
  pids="$pids $!"
done

status=0
set -- $pids
for run in $runs; do
  loss="${run%%:*}"
  wait "$1"
  rc=$?
  shift
  log="$work/loss$loss.log"
  grep -E '^# ' "$log" | sed "s/^/[loss $loss%] /"
  if [ "$rc" -ne 0 ] || ! grep -q '^\[  PASSED  \] 1 test' "$log" || grep -q '^\[  SKIPPED \]' "$log"; then
    echo "[loss $loss%] failed (exit $rc):"
    cat "$log"
    status=1
  fi
done
exit $status
