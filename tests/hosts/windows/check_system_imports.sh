#!/usr/bin/env bash
# Fails unless every Windows program or library named imports only DLLs that
# come with Windows itself (the libraries it links must all be static), and
# names each other DLL it imports:
#
#   check_system_imports.sh FILE.exe|FILE.dll...
set -euo pipefail
OBJDUMP="${KOVRA_OBJDUMP:-x86_64-w64-mingw32-objdump}"
SYSTEM_DLLS='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|rpcrt4|ws2_32|mswsock|iphlpapi|dnsapi|bcrypt|crypt32|secur32|psapi|version|winmm|msvcrt|ntdll|comctl32|comdlg32|userenv|api-ms-win-[a-z0-9-]+)\.dll$'
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
status=0
for file in "$@"; do
  if ! dump="$("$OBJDUMP" -p "$file")"; then
    echo "$file: objdump could not read it" >&2
    status=1
    continue
  fi
  dlls="$(awk '/DLL Name:/ { print tolower($3) }' <<<"$dump" | sort -u)"
  if [ -z "$dlls" ]; then
    echo "$file: no imports found" >&2
    status=1
    continue
  fi
  bad="$(grep -v -E "$SYSTEM_DLLS" <<<"$dlls" || true)"
  if [ -n "$bad" ]; then
    echo "$file imports DLLs that are not Windows' own: $(echo $bad)" >&2
    status=1
  else
    echo "$file: system DLLs only ($(echo $dlls))"
  fi
done
exit $status
