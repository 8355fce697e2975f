#!/usr/bin/env bash
# The Windows engine beside the Linux engine, both measured in one run
# (bench/windows/engine_speed.cc built in both trees): the join on loopback
# against one Linux loopback service, and the 640 x 480 VP8 frame pair.
# Each round runs the Linux program, then the Windows one under wine (a wine
# prefix of its own), one after another; at the end a table of every
# round's figures and the ratios of the medians of the rounds.
#
#   bench/windows/engine_speed.sh [ROUNDS]    (default 3)
#
# KOVRA_BUILD_DIR is the Linux tree (default build/), its Windows tree beside
# it (<build>-windows, configured as scripts/test configures it if it is not
# yet); KOVRA_BENCH_CPUS pins both programs to those processors (taskset -c).
# Not part of scripts/test: the programs are built only here.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${KOVRA_BUILD_DIR:-$ROOT/build}"
WIN="${BUILD}-windows"
JOBS="${KOVRA_JOBS:-4}"
ROUNDS="${1:-3}"
PIN=()
[ -n "${KOVRA_BENCH_CPUS:-}" ] && PIN=(taskset -c "$KOVRA_BENCH_CPUS")

"$ROOT/scripts/build" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target engine_speed kovra_loopback_service >/dev/null
if [ ! -e "$WIN/build.ninja" ]; then
  prefix="$(KOVRA_JOBS="$JOBS" "$ROOT/scripts/windows-deps")"
  cmake -S "$ROOT" -B "$WIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DKOVRA_MINGW_ROOT="$prefix" \
    -DKOVRA_LINUX_BUILD_DIR="$BUILD" >/dev/null
fi
cmake --build "$WIN" -j "$JOBS" --target engine_speed >/dev/null

OUT="$(mktemp -d)"
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$OUT"
}
trap cleanup EXIT

"$BUILD/bin/kovra_loopback_service" --control-port 0 --edge-port 0 >"$OUT/service" 2>&1 &
service_pid=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -nE 's/^loopback service: control udp\+tcp 127\.0\.0\.1:([0-9]+),.*/\1/p' "$OUT/service")"
  [ -n "$port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "engine_speed.sh: the loopback service did not listen:" >&2; cat "$OUT/service" >&2; exit 1; }

linux() { "${PIN[@]}" "$BUILD/bench/engine_speed" "$@"; }
windows() {
  KOVRA_WINEPREFIX="$WIN/bench-wine-prefix" "${PIN[@]}" "$ROOT/tests/hosts/windows/wine_run.sh" "$WIN" \
    "$WIN/bench/engine_speed.exe" "$@" | tr -d '\r'
}
# A first wine start makes the prefix (about 20 s): not in the figures.
windows vp8 >/dev/null

for r in $(seq 1 "$ROUNDS"); do
  for what in "join $port" vp8; do
    name="${what%% *}"
    # shellcheck disable=SC2086
    linux $what >"$OUT/linux-$name-$r"
    # shellcheck disable=SC2086
    windows $what >"$OUT/windows-$name-$r"
  done
done

# value FILE KEY
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "engine_speed: $ROUNDS rounds, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" \
  "${KOVRA_BENCH_CPUS:+, pinned to $KOVRA_BENCH_CPUS}"
printf '%-16s %-8s %s\n' figure system "rounds (ms)"
for key in join_p50_ms join_p95_ms vp8_pair_mean_ms vp8_pair_p95_ms vp8_encode_mean_ms vp8_decode_mean_ms; do
  name="${key%%_*}"
  for sys in linux windows; do
    row=""
    for r in $(seq 1 "$ROUNDS"); do row+="$(value "$OUT/$sys-$name-$r" "$key") "; done
    printf '%-20s %-8s %s\n' "$key" "$sys" "$row"
  done
done
echo
printf '%-20s %-10s %-10s %s\n' figure linux windows "windows / linux (medians of the rounds)"
for key in join_p50_ms join_p95_ms vp8_pair_mean_ms vp8_pair_p95_ms; do
  name="${key%%_*}"
  l="$(for r in $(seq 1 "$ROUNDS"); do value "$OUT/linux-$name-$r" "$key"; done | median)"
  w="$(for r in $(seq 1 "$ROUNDS"); do value "$OUT/windows-$name-$r" "$key"; done | median)"
  printf '%-20s %-10s %-10s %s\n' "$key" "$l" "$w" "$(awk -v a="$w" -v b="$l" 'BEGIN { printf "%.2f", a / b }')"
done
