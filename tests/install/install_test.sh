#!/usr/bin/env bash
# What an application developer does with an installed engine and kit:
# cmake --install into a scratch prefix, then, against that prefix only (no
# include path into the source tree), every public header compiled alone,
# and a C++ and an Objective-C program built through pkg-config and through
# find_package(KovraRtc), each run against the loopback service on
# system-picked ports.
#
# A join starts the call's media, which needs a sound server: the programs
# get a private PulseAudio daemon of the test's own (tests never reach the
# desktop's).
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR LOOPBACK_SERVICE PULSE_CONFIG OBJC(ON|OFF) OBJCXX_COMPILER
set -euo pipefail
BUILD="$1"
SOURCE="$2"
SERVICE="$3"
PULSE_CONFIG="$4"
OBJC="$5"
OBJCXX="$6"

SCRATCH="$(mktemp -d /tmp/kovra-install-test.XXXXXX)"
SERVICE_PID=""
PULSE_PID=""
stop() {  # pid
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop "$SERVICE_PID"
  stop "$PULSE_PID"
  if [ -z "${KOVRA_INSTALL_TEST_KEEP:-}" ]; then rm -rf "$SCRATCH"; else echo "kept $SCRATCH"; fi
}
trap cleanup EXIT

step() { echo "== $*"; }

PREFIX="$SCRATCH/prefix"
step "cmake --install into $PREFIX"
cmake --install "$BUILD" --prefix "$PREFIX" > "$SCRATCH/install.log"
for f in lib/libkovrartc.so lib/pkgconfig/kovrartc.pc lib/cmake/KovraRtc/KovraRtcConfig.cmake \
         include/kovra/engine/rtc/api/i_rtc_engine.h; do
  [ -e "$PREFIX/$f" ] || { echo "missing $f"; exit 1; }
done
# Only the public surface: no internal header of the engine.
unexpected="$(cd "$PREFIX/include/kovra" && find . -name '*.h' | sort | grep -v \
  -e '^./engine/rtc/api/' -e '^./engine/commons/auto_ptr.h$' -e '^./engine/commons/i_string.h$' \
  -e '^./engine/objc/Kovra' -e '^./gnustep-shim/objc/blocks_runtime.h$' || true)"
if [ -n "$unexpected" ]; then echo "internal headers installed: $unexpected"; exit 1; fi

# The programs build in copies outside the source tree.
cp -r "$SOURCE/tests/install/cpp_app" "$SOURCE/tests/install/objc_app" "$SCRATCH/"
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig"
unset PKG_CONFIG_LIBDIR CPLUS_INCLUDE_PATH CPATH C_INCLUDE_PATH OBJCPLUS_INCLUDE_PATH

step "every public engine header compiles alone"
for header in $(cd "$PREFIX/include/kovra" && find engine/rtc/api engine/commons -name '*.h' | sort); do
  echo "#include <$header>" > "$SCRATCH/one.cc"
  g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags kovrartc) "$SCRATCH/one.cc" \
    || { echo "not self-contained: $header"; exit 1; }
done

# A private environment: data and configuration folders in the scratch
# folder, the test's own sound server.
export HOME="$SCRATCH/home" XDG_DATA_HOME="$SCRATCH/home/data" XDG_CONFIG_HOME="$SCRATCH/home/config"
export XDG_RUNTIME_DIR="$SCRATCH/run"
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

step "private sound server"
sed "s|@PIPE@|$XDG_RUNTIME_DIR/pipe.fifo|" "$PULSE_CONFIG" > "$SCRATCH/test.pa"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
/usr/bin/pulseaudio -n -F "$SCRATCH/test.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  > "$SCRATCH/pulse.log" 2>&1 &
PULSE_PID=$!
for _ in $(seq 1 150); do
  pactl info > /dev/null 2>&1 && break
  kill -0 "$PULSE_PID" 2>/dev/null || { cat "$SCRATCH/pulse.log"; exit 1; }
  sleep 0.1
done
pactl info > /dev/null || { echo "the sound server does not answer"; cat "$SCRATCH/pulse.log"; exit 1; }

step "loopback service on system-picked ports"
# The log is made before the service starts: the shell opens it in the
# child, which may not have run yet when the first look below reads it.
: > "$SCRATCH/service.log"
"$SERVICE" --control-port 0 --edge-port 0 >> "$SCRATCH/service.log" 2>&1 &
SERVICE_PID=$!
CONTROL=""
for _ in $(seq 1 100); do
  CONTROL="$(sed -n 's/^loopback service: control udp+tcp 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$SCRATCH/service.log")"
  [ -n "$CONTROL" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$SCRATCH/service.log"; exit 1; }
  sleep 0.1
done
[ -n "$CONTROL" ] || { echo "the loopback service named no control port"; cat "$SCRATCH/service.log"; exit 1; }
echo "control port $CONTROL"

run_app() {  # name program expected-last-line
  local name="$1" program="$2" expected="$3"
  step "run $name"
  if ! timeout 90 "$program" "$CONTROL" > "$SCRATCH/$name.out" 2>&1; then
    cat "$SCRATCH/$name.out"; echo "$name failed"; exit 1
  fi
  cat "$SCRATCH/$name.out"
  [ "$(tail -n 1 "$SCRATCH/$name.out")" = "$expected" ] || { echo "$name did not finish"; exit 1; }
}

step "C++ program through pkg-config"
g++ -std=c++17 -Wall -Wextra -Werror -o "$SCRATCH/cpp_pkgconfig" "$SCRATCH/cpp_app/app.cc" \
  $(pkg-config --cflags --libs kovrartc) -pthread -Wl,-rpath,"$(pkg-config --variable=libdir kovrartc)"
run_app cpp_pkgconfig "$SCRATCH/cpp_pkgconfig" released
# Only shared libraries are installed; the private libraries a static link
# would add (pkg-config --static) must still name libraries the machine has.
g++ -std=c++17 -o "$SCRATCH/cpp_pkgconfig_static_flags" "$SCRATCH/cpp_app/app.cc" \
  $(pkg-config --static --cflags --libs kovrartc) -pthread \
  -Wl,-rpath,"$(pkg-config --variable=libdir kovrartc)"

step "C++ program through find_package(KovraRtc)"
cmake -S "$SCRATCH/cpp_app" -B "$SCRATCH/cpp_cmake" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" > "$SCRATCH/cpp_cmake.log"
cmake --build "$SCRATCH/cpp_cmake" >> "$SCRATCH/cpp_cmake.log" || { cat "$SCRATCH/cpp_cmake.log"; exit 1; }
run_app cpp_cmake "$SCRATCH/cpp_cmake/cpp_app" released

if [ "$OBJC" != "ON" ]; then
  echo "the Objective-C kit is not built in this tree: its programs are left out"
  exit 0
fi

step "every public kit header compiles alone"
for header in $(cd "$PREFIX/include/kovra" && find engine/objc -name '*.h' | sort); do
  echo "#import <$header>" > "$SCRATCH/one.mm"
  "$OBJCXX" -std=c++17 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags kovra-objc-kit) \
    "$SCRATCH/one.mm" || { echo "not self-contained: $header"; exit 1; }
done

step "Objective-C program through pkg-config"
"$OBJCXX" -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags kovra-objc-kit) \
  -c "$SCRATCH/objc_app/app.mm" -o "$SCRATCH/objc_app.o"
g++ -o "$SCRATCH/objc_pkgconfig" "$SCRATCH/objc_app.o" $(pkg-config --libs kovra-objc-kit) \
  -Wl,-rpath,"$(pkg-config --variable=libdir kovra-objc-kit)"
g++ -o "$SCRATCH/objc_pkgconfig_static_flags" "$SCRATCH/objc_app.o" \
  $(pkg-config --static --libs kovra-objc-kit) -Wl,-rpath,"$(pkg-config --variable=libdir kovra-objc-kit)"
run_app objc_pkgconfig "$SCRATCH/objc_pkgconfig" destroyed

step "Objective-C program through find_package(KovraRtc COMPONENTS objc_kit)"
cmake -S "$SCRATCH/objc_app" -B "$SCRATCH/objc_cmake" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_OBJCXX_COMPILER="$OBJCXX" -DCMAKE_OBJCXX_FLAGS="-Wall -Wextra -Werror" \
  > "$SCRATCH/objc_cmake.log"
cmake --build "$SCRATCH/objc_cmake" >> "$SCRATCH/objc_cmake.log" || { cat "$SCRATCH/objc_cmake.log"; exit 1; }
run_app objc_cmake "$SCRATCH/objc_cmake/objc_app" destroyed
echo "all installed programs ran"
