#!/usr/bin/env bash
# Fails unless the engine library exports exactly the engine's five entry
# points by their plain names and imports only Windows' own DLLs:
#
#   check_engine_exports.sh kovrartc.dll
set -euo pipefail
OBJDUMP="${KOVRA_OBJDUMP:-x86_64-w64-mingw32-objdump}"
[ $# -eq 1 ] || { echo "usage: $0 kovrartc.dll" >&2; exit 2; }
dll="$1"
dump="$("$OBJDUMP" -p "$dll")"
# The names of the export table's name pointer list.
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                on && /^[[:space:]]*\[/ { print $NF; next }
                on { on = 0 }' <<<"$dump" | sort)"
want="$(printf '%s\n' createKovraRtcEngine getKovraRtcEngineErrorDescription \
  getKovraRtcEngineVersion registerKovraPacketObserver setKovraRtcEngineExternalSymbolLoader)"
if [ "$exports" != "$want" ]; then
  echo "$dll exports [$(echo $exports)], not the five entry points [$(echo $want)]" >&2
  exit 1
fi
echo "$dll: exports the five entry points only"
exec "$(dirname "$0")/check_system_imports.sh" "$dll"
