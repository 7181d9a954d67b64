#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs the test suite; then, unless --quick is given, builds
# the Debian package in Release and checks it installed, builds Release with clang 16, fuzzes
# the parsers of outside input for a minute each, and runs the suite again under
# ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then scripts/setup.sh; else sudo scripts/setup.sh; fi
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
if [ "${1:-}" = "--quick" ]; then exit 0; fi

echo "== the Debian package, built in Release with g++ and installed"
if [ "$(id -u)" = 0 ]; then scripts/check-package.sh; else sudo scripts/check-package.sh; fi
echo "== a Release build with clang 16"
CXX=clang++-16 cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVOREL_WERROR=ON
cmake --build build-clang -j "$(nproc)"

scripts/fuzz.sh 60

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/Tests/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
for sanitizer in thread address; do
  echo "== the suite under the $sanitizer sanitizer"
  scripts/build.sh -B "build-$sanitizer" -DVOREL_SANITIZE="$sanitizer" -DVOREL_BUILD_BENCHMARKS=OFF
  skip=()
  # The widgets run no threads of their own, while fontconfig, GLib and GTK run threads that
  # ThreadSanitizer cannot see into (they are not instrumented) and so reports falsely; so does
  # PulseAudio's main loop thread, which records for the client's microphone (dictation and
  # enrolment). ThreadSanitizer
  # also holds back a signal that arrives outside a blocking call until a safe point, and now and
  # then never hands it on: a Ctrl-C sent the moment the client can take it was lost in about
  # one run in twenty, so the test of the first Ctrl-C runs in the other two suites only.
  if [ "$sanitizer" = thread ]; then skip=(-E 'Widget|Microphone|TheFirstCtrlCEndsEveryWaitForInput'); fi
  ctest --test-dir "build-$sanitizer" --output-on-failure -j "$(nproc)" "${skip[@]}"
done
