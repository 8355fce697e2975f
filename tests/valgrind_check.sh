#!/usr/bin/env bash
# Runs a test executable under valgrind's memory and leak checker. Valgrind
# 3.19 cannot execute some instructions that system libraries run at load
# time (libhwy, pulled in by libavcodec, reads the clock with RDTSCP): the
# program then dies of SIGILL in that library before our code runs. That is
# reported as a skip (77) with the reason; the same tests also run under
# AddressSanitizer's leak checker (scripts/test). Any other failure fails.
#   valgrind_check.sh VALGRIND PROGRAM [ARGS...]
valgrind="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$valgrind" --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 -q "$@" 2>"$log"
rc=$?
cat "$log" >&2
if [ $rc -ne 0 ] && grep -q "Illegal opcode" "$log" &&
   grep -A2 "Illegal opcode" "$log" | grep -q "in /usr/lib/"; then
  echo "valgrind_check: valgrind cannot run an instruction of a system library (see above); skipped" >&2
  exit 77
fi
exit $rc
