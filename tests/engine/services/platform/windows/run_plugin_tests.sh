#!/usr/bin/env bash
# Runs the plug-in loader's suite under wine on a folder made here with the
# Linux tools, since wine makes no links of its own and takes a file's
# access list from its mode bits:
#
#   run_plugin_tests.sh BUILD_DIR SUITE.exe OK_PLUGIN.dll
#
# plugins/ (0755): libapm-plain.dll (0644), libapm-worldw.dll (0646),
# libapm-inlink.dll -> inside.bin, libapm-outlink.dll -> ../outside.dll,
# libapm-folder.dll (a folder), libapm-fifo.dll (a named pipe), and the
# non-candidates libapm-plain.so and other.dll; open/ (0777) with
# libapm-a.dll. The suite finds the folder in KOVRA_PLUGIN_SCRATCH.
set -euo pipefail
BUILD="$1"
SUITE="$2"
OK="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SCRATCH="$(mktemp -d /tmp/kovra-plugins.XXXXXX)"
trap 'rm -rf "$SCRATCH"' EXIT
P="$SCRATCH/plugins"
mkdir -m 0755 "$P"
place() { cp "$OK" "$1" && chmod "$2" "$1"; }
place "$P/libapm-plain.dll" 0644
place "$P/libapm-worldw.dll" 0646
place "$P/inside.bin" 0644
ln -s inside.bin "$P/libapm-inlink.dll"
place "$SCRATCH/outside.dll" 0644
ln -s "$SCRATCH/outside.dll" "$P/libapm-outlink.dll"
mkdir -m 0755 "$P/libapm-folder.dll"
mkfifo -m 0644 "$P/libapm-fifo.dll"
place "$P/libapm-plain.so" 0644
place "$P/other.dll" 0644
mkdir -m 0755 "$SCRATCH/open"
chmod 0777 "$SCRATCH/open"
place "$SCRATCH/open/libapm-a.dll" 0644
chmod 0755 "$SCRATCH"
export KOVRA_PLUGIN_SCRATCH="$SCRATCH"
"$HERE/../../../../hosts/windows/wine_run.sh" "$BUILD" "$SUITE"
