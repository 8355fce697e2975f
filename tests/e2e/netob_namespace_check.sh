#!/usr/bin/env bash
# The network observer over a lossy and a clean loopback: two network
# namespaces made here, one whose lo drops 20 % of the datagrams (netem, or
# where the kernel has no netem an nftables rule dropping 20 % of the UDP
# datagrams at lo's input hook, which each datagram crosses once; made once
# both engines have joined), one without loss. Each namespace also gets a link with an address and a
# default route of its own, so that the engines see a network. In each, the
# network observer tests' namespace run starts
# two engines and the loopback service and checks the quality events and
# the status payloads. A third namespace runs the dual audio link: 45 %
# loss made once both engines are in the call, each user's second link
# logging in at the service's second edge port, then the loss removed by the
# test and the extra links shut down again. A fourth, without loss, has a
# member send status records in other users' names. The four runs go side
# by side.
#
#   netob_namespace_check.sh NETOB_TESTS_PROGRAM
#
# Exits 77 (ctest's skip code here) with a "skipped:" line when no network
# namespace, or none with a loss, can be made.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 NETOB_TESTS_PROGRAM" >&2
  exit 2
fi
TESTS="$1"
FILTER='--gtest_filter=NetObserverNamespaceTest.QualityAndStatusOverALossyLoopback'
DUAL_FILTER='--gtest_filter=NetObserverNamespaceTest.DualAudioLinkOverALossyLoopback'
FORGED_FILTER='--gtest_filter=NetObserverNamespaceTest.ForgedStatusRecordsChangeNothing'
UNSHARE=/usr/bin/unshare
# lo, and a link with an address and a default route inside the namespace
# (a dummy link, else an empty bridge), so that the engines' network monitor
# sees a network; nothing is sent there, every engine packet goes to
# 127.0.0.1.
LO_UP='/usr/sbin/ip link set lo up && { /usr/sbin/ip link add kovra-ns0 type dummy 2>/dev/null || /usr/sbin/ip link add kovra-ns0 type bridge; } && /usr/sbin/ip link set kovra-ns0 up && /usr/sbin/ip addr add 192.0.2.1/24 dev kovra-ns0 && /usr/sbin/ip route add default via 192.0.2.254 dev kovra-ns0'
NETEM='/usr/sbin/tc qdisc add dev lo root netem loss 20%'
NFT="/usr/sbin/nft add table inet kovraloss && /usr/sbin/nft add chain inet kovraloss in '{ type filter hook input priority 0; }' && /usr/sbin/nft add rule inet kovraloss in meta l4proto udp counter numgen random mod 100 '<' 20 counter drop"
NETEM_TEARDOWN='/usr/sbin/tc qdisc del dev lo root'
NFT_TEARDOWN='/usr/sbin/nft delete table inet kovraloss'

probe() { "$UNSHARE" -n /bin/sh -c "$LO_UP && $1" >/dev/null 2>&1; }

if ! probe true; then
  echo "skipped: no network namespace can be made here"
  exit 77
fi
if probe "$NETEM"; then
  method=netem
  setup="$NETEM"
  teardown="$NETEM_TEARDOWN"
  counters='/usr/sbin/tc -s qdisc show dev lo'
elif probe "$NFT"; then
  method=nftables
  setup="$NFT"
  teardown="$NFT_TEARDOWN"
  counters='/usr/sbin/nft list table inet kovraloss'
else
  echo "skipped: no packet loss can be made in a network namespace (neither netem nor nftables)"
  exit 77
fi
echo "# loss made by $method"

work="$(mktemp -d /tmp/kovra_netob_ns_XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The test starts the loss itself once both engines have joined.
KOVRA_NETOB_NAMESPACE_LOSS_SETUP="$setup" "$UNSHARE" -n /bin/sh -c \
  "$LO_UP && KOVRA_NETOB_NAMESPACE_LOSS=20 \"\$0\" $FILTER; rc=\$?; echo '# counters:'; $counters; exit \$rc" \
  "$TESTS" >"$work/lossy.log" 2>&1 &
lossy=$!
"$UNSHARE" -n /bin/sh -c "$LO_UP && KOVRA_NETOB_NAMESPACE_LOSS=0 \"\$0\" $FILTER" \
  "$TESTS" >"$work/clean.log" 2>&1 &
clean=$!
# The dual audio link at 45 % loss: the same command with 45 for 20.
dual_setup="${setup//20/45}"
KOVRA_NETOB_NAMESPACE_LOSS_SETUP="$dual_setup" KOVRA_NETOB_NAMESPACE_LOSS_TEARDOWN="$teardown" \
  "$UNSHARE" -n /bin/sh -c "$LO_UP && KOVRA_NETOB_DUAL_LINK=1 \"\$0\" $DUAL_FILTER" \
  "$TESTS" >"$work/dual.log" 2>&1 &
dual=$!
# Three engines without loss: one sends status records in another user's
# name and 10,000 naming new users.
"$UNSHARE" -n /bin/sh -c "$LO_UP && KOVRA_NETOB_FORGED=1 \"\$0\" $FORGED_FILTER" \
  "$TESTS" >"$work/forged.log" 2>&1 &
forged=$!
wait "$lossy"
lossy_rc=$?
wait "$clean"
clean_rc=$?
wait "$dual"
dual_rc=$?
wait "$forged"
forged_rc=$?

status=0
for run in lossy clean dual forged; do
  log="$work/$run.log"
  case "$run" in
    lossy) rc=$lossy_rc ;;
    clean) rc=$clean_rc ;;
    dual) rc=$dual_rc ;;
    *) rc=$forged_rc ;;
  esac
  grep -E '^# ' "$log" | sed "s/^/[$run] /"
  if [ "$rc" -ne 0 ] || ! grep -q '^\[  PASSED  \] 1 test' "$log" || grep -q '^\[  SKIPPED \]' "$log"; then
    echo "[$run] failed (exit $rc):"
    cat "$log"
    status=1
  fi
done
# The drop counters of the lossy run.
sed -n '/^# counters:/,$p' "$work/lossy.log" | grep -E 'dropped|counter packets' | sed 's/^/[lossy] /'
exit $status
