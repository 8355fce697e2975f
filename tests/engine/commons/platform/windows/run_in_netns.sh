#!/usr/bin/env bash
# Runs the base library's Windows suite's system cases under wine in a
# network and mount namespace of their own, whose state they know: lo up,
# a veth pair kv0/kv1 (both up) with 10.77.0.2/24 and 2001:db8:77::2/64 on
# kv0, the IPv4 default route via 10.77.0.1 on kv0 (metric 5), and a
# resolver file naming 10.77.0.53, 10.77.0.54 and 2001:db8:77::53.
#
#   run_in_netns.sh BUILD_DIR SUITE.exe
#
# A wine prefix of its own: wine's network queries are answered by a
# process of the prefix's server, which must live in this namespace.
set -euo pipefail
BUILD="$1"
SUITE="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WINE_RUN="$HERE/../../../../hosts/windows/wine_run.sh"
RESOLV="$(mktemp)"
trap 'rm -f "$RESOLV"' EXIT
printf 'nameserver 10.77.0.53\nnameserver 10.77.0.54\nnameserver 2001:db8:77::53\n' >"$RESOLV"
exec /usr/bin/unshare -n -m /bin/bash -c '
set -e
ip link set lo up
ip link add kv0 type veth peer name kv1
ip addr add 10.77.0.2/24 dev kv0
ip -6 addr add 2001:db8:77::2/64 dev kv0 nodad
ip link set kv1 up
ip link set kv0 up
ip route add default via 10.77.0.1 dev kv0 metric 5
mount --bind "$1" /etc/resolv.conf
export KOVRA_WINEPREFIX="$2/wine-prefix-netns" KOVRA_NETNS_FIXTURE=1
exec "$3" "$2" "$4" --gtest_filter="NetworkWindowsSystem.*"
' netns "$RESOLV" "$BUILD" "$WINE_RUN" "$SUITE"
