#!/usr/bin/env bash
# CI after the plain build and test run: the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests under
# ThreadSanitizer, and a bounded run of each fuzz target. Any failure, any
# sanitizer report and any fuzz finding fails the run, and so does any
# compiler warning (H5TOXDS_WERROR: the sanitizer builds compile every target
# with GCC, the fuzz build the reader and the plug-in with clang).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${H5TOXDS_CI_JOBS:-$(nproc)}"
fuzz_seconds="${H5TOXDS_FUZZ_SECONDS:-60}"

step() {
  echo
  echo "=== $* ($(date +%H:%M:%S))"
}
elapsed() {
  echo "=== $1 took $(($(date +%s) - $2)) s"
}

# Reports fail at once; leaks are reported at exit. Nothing of ours is
# suppressed.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# --- The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer --
step "AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite"
started=$(date +%s)
cmake -S . -B build-asan -DH5TOXDS_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DH5TOXDS_BUILD_BENCH=OFF -DH5TOXDS_WERROR=ON
cmake --build build-asan -j "$jobs"
# The damage sweeps leave their workers' address space uncapped and the
# resource cycles skip their resident-memory bound here: the sanitizer
# reserves terabytes of shadow memory and keeps freed blocks a while.
ctest --test-dir build-asan --output-on-failure -j "$jobs"
elapsed "AddressSanitizer step" "$started"

# --- The concurrency tests under ThreadSanitizer ---------------------------
step "ThreadSanitizer: concurrency tests"
started=$(date +%s)
cmake -S . -B build-tsan -DH5TOXDS_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DH5TOXDS_BUILD_BENCH=OFF -DH5TOXDS_WERROR=ON
cmake --build build-tsan -j "$jobs" --target h5toxds bundle_tests h5toxds-check
concurrency_tests="$(ctest --test-dir build-tsan -N -R Concurrency | sed -n 's/^Total Tests: //p')"
if [ "${concurrency_tests:-0}" -gt 0 ]; then
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R Concurrency
else
  echo "no Concurrency tests yet: running every bundle test under ThreadSanitizer"
  ctest --test-dir build-tsan --output-on-failure -R '^generate_testdata$'
  build-tsan/tests/bundle_tests
fi
elapsed "ThreadSanitizer step" "$started"

# --- Each fuzz target for a bounded time -----------------------------------
# Memory actually used is bounded by the RSS limit. A single allocation may be
# larger (up to the 16 GB that a pixel mask of 2^31 eight-byte values needs):
# the plug-in sizes its buffers from the stored dimensions before a read can
# refuse them, and buffers that are never touched cost nothing
# (fuzz/regressions/fuzz_plugin/README).
step "fuzz targets, ${fuzz_seconds} s each"
started=$(date +%s)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DH5TOXDS_FUZZ=ON -DH5TOXDS_BUILD_TESTS=OFF \
  -DH5TOXDS_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DH5TOXDS_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target fuzz_dataset fuzz_plugin fuzz_filters
rm -rf build-fuzz/corpus build-fuzz/work build-fuzz/artifacts
fuzz/make_corpus.sh build-fuzz/corpus
failed=0
for target in fuzz_dataset fuzz_plugin fuzz_filters; do
  mkdir -p "build-fuzz/work/$target" "build-fuzz/artifacts/$target" "build-fuzz/corpus/$target"
  log="build-fuzz/$target.log"
  echo "--- $target"
  if "build-fuzz/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=16384 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target/" \
    "build-fuzz/work/$target" "build-fuzz/corpus/$target" > "$log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done )" "$log" || true
  else
    failed=1
    echo "$target FOUND A FAULT; its report:"
    grep -v -E "^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)" "$log" | tail -n 80
    echo "saved inputs (copy them into fuzz/regressions/$target/ with the mend):"
    ls -l "build-fuzz/artifacts/$target/"
  fi
done
elapsed "fuzz step" "$started"
if [ "$failed" -ne 0 ]; then exit 1; fi
echo
echo "extra CI steps passed"
