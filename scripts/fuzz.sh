#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (60 s by default) from its
# seed corpus. A crash, hang, leak or sanitizer report fails the run and leaves the input that
# caused it in build-fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake -S . -B build-fuzz -G Ninja -DVOREL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_WERROR=ON
cmake --build build-fuzz -j "$(nproc)"
mkdir -p build-fuzz/findings

# One target, its log in build-fuzz/fuzz_TARGET.log; fails if the fuzzer found anything.
fuzz() {
  local target=$1 corpus="build-fuzz/corpus/$1"
  mkdir -p "$corpus"
  ASAN_OPTIONS="detect_leaks=1" build-fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
    "$corpus" "Fuzz/seeds/$target" >"build-fuzz/fuzz_$target.log" 2>&1
}

# The targets run side by side, one per core; each is reported when all are done.
targets=(request frames wire catalog archive personal voice)
declare -A pid
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== fuzz_$target for ${seconds} s"
  fuzz "$target" &
  pid[$target]=$!
  running=$((running + 1))
done
failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pid[$target]}" || status=$?
  echo "== fuzz_$target"
  grep -E '^Done|^stat::number_of_executed_units|ERROR|SUMMARY' "build-fuzz/fuzz_$target.log" || true
  if [ "$status" != 0 ]; then
    tail -n 60 "build-fuzz/fuzz_$target.log"
    echo "fuzz_$target found a fault: see build-fuzz/findings/"
    failed=1
  fi
done
exit "$failed"
