# Stages of a script that a newcomer watches (sourced by scripts/run and
# scripts/demo): one line per stage saying what it does and how far it is,
# the stage's whole output in a log file, and that log printed when the
# stage fails.
#
#   stage_run PREFIX INDEX COUNT TITLE LOG COMMAND...
#
# On a terminal the line is redrawn with the build's step count ("[12/80]");
# elsewhere it is written once, with the outcome at its end. Returns the
# command's status.
stage_run() {
  local prefix="$1" index="$2" count="$3" title="$4" log="$5"
  shift 5
  local head="$prefix: [$index/$count] $title" t0=$SECONDS pid status=0 step sig i
  # The caller's own handling of these signals, put back after the stage:
  # "trap -" would also end the ignoring of a signal the script was started
  # with ignored (SIGINT in a background job), and a background scripts/run
  # would then die of SIGINT without stopping its agent.
  local saved=()
  for sig in INT TERM HUP; do saved+=("$(trap -p "$sig")"); done
  mkdir -p "$(dirname "$log")"
  printf '%s ... ' "$head"
  # In a session of its own, so that Ctrl-C (which a background command of
  # a script ignores) can end the whole group: cmake, ninja, compilers.
  setsid "$@" >>"$log" 2>&1 </dev/null &
  pid=$!
  trap 'kill -TERM -- "-$pid" 2>/dev/null; wait "$pid"; echo; echo "$prefix: stopped"; exit 130' INT TERM HUP
  if [ -t 1 ]; then
    while kill -0 "$pid" 2>/dev/null; do
      sleep 1
      # Only the end of the log: a build's log grows to thousands of lines.
      step="$(tail -c 4096 "$log" 2>/dev/null | grep -o '^\[[0-9]*/[0-9]*\]' | tail -n 1 || true)"
      printf '\r\033[K%s ... %s' "$head" "$step"
    done
  fi
  wait "$pid" || status=$?
  i=0
  for sig in INT TERM HUP; do
    if [ -n "${saved[$i]}" ]; then eval "${saved[$i]}"; else trap - "$sig"; fi
    i=$((i + 1))
  done
  [ -t 1 ] && printf '\r\033[K%s ... ' "$head"
  if [ "$status" -eq 0 ]; then
    printf 'done (%d s)\n' "$((SECONDS - t0))"
    return 0
  fi
  printf 'FAILED (exit %d after %d s); its log, %s:\n' "$status" "$((SECONDS - t0))" "$log"
  cat "$log"
  echo "$prefix: [$index/$count] $title failed; the log above is $log"
  return "$status"
}
