#!/usr/bin/env bash
# Runs the base library's Windows suite under wine with a folder made here
# with the Linux tools, since wine makes no links of its own:
#
#   run_commons_tests.sh BUILD_DIR SUITE.exe [ARGS...]
#
# target/ holds out -> ../outside (a folder) and leaf.txt -> ../outside.txt
# (a file reading "outside"). The suite finds the folder in
# KOVRA_ZIP_SCRATCH.
set -euo pipefail
BUILD="$1"
shift
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SCRATCH="$(mktemp -d /tmp/kovra-zip.XXXXXX)"
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$SCRATCH/target" "$SCRATCH/outside"
printf 'outside' >"$SCRATCH/outside.txt"
ln -s ../outside "$SCRATCH/target/out"
ln -s ../outside.txt "$SCRATCH/target/leaf.txt"
export KOVRA_ZIP_SCRATCH="$SCRATCH"
"$HERE/../../../../hosts/windows/wine_run.sh" "$BUILD" "$@"
