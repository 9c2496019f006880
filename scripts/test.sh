#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the unit and
# integration tests (plain and under ASan+UBSan), the page tests, the end-to-end
# tests of the real program under Xvfb, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

jobs=$(nproc)
# The largest unit (a target's files compiled as one) takes 2.1 GB in the
# sanitizer build: counting 2.5 GB a compiler, no more run at once than the free
# memory holds (ninja's own default is the processors plus two).
build_jobs() {
  local mem
  mem=$(awk '/^MemAvailable:/ { print int($2 / (2.5 * 1024 * 1024)) }' /proc/meminfo)
  mem=$((mem < jobs + 2 ? mem : jobs + 2))
  echo $((mem > 1 ? mem : 1))
}
# Most cases wait on sockets and timers rather than the processor: twice as
# many side by side keep a small machine busy. The window suites count three
# processors each and run at most nproc/3 at a time.
case_jobs=$((jobs * 2))
failed=0
stage() { echo; echo "=== $*  ($(date -u +%H:%M:%S))"; }

# One page build (typecheck included) serves every configuration.
stage "build: page"
page_dist="$PWD/build/page-dist"
(cd app/page && npm run --silent build -- --outDir "$page_dist" --emptyOutDir --logLevel warn)

stage "build: tests"
# The benchmarks are built (not run) so that they keep compiling.
# Debug information is line tables only (-g1) in both test builds: every report
# and backtrace the tests print needs no more, and it compiles a third faster.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WEBDRIVER=ON -DTARNWICK_BENCH=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DTARNWICK_PAGE_DIST="$page_dist"
cmake --build build/test -j "$(build_jobs)"
stage "tests"
# Xvfb gives the end-to-end tests a display; the other tests ignore it. A test
# that fails is run once more and counts as failed only if it fails again: the
# window suites still lose races on a loaded machine now and then, and their
# output shows each first failure.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build/test --output-on-failure -j "$case_jobs" -LE e2e --repeat until-pass:2 || failed=1
stage "end-to-end tests"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build/test --output-on-failure -j "$jobs" -L e2e --repeat until-pass:2 || failed=1

stage "build: sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_GUI=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTARNWICK_PAGE_DIST="$page_dist"
cmake --build build/asan -j "$(build_jobs)"
stage "tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$case_jobs" -LE e2e || failed=1

if [ -f fuzz/CMakeLists.txt ]; then
  stage "build: fuzz targets (clang)"
  # libFuzzer's usual flags: optimised enough to run fast, line tables for the reports.
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_GUI=OFF \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" -DTARNWICK_PAGE_DIST="$page_dist"
  # Only the targets and what they link: nothing else of this build is run.
  cmake --build build/fuzz -j "$(build_jobs)" --target tw_fuzz_targets
  stage "short fuzz runs"
  ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz || failed=1
fi

if [ -f app/page/package.json ]; then
  stage "page unit tests"
  (cd app/page && npm test) || failed=1
fi

stage "done"
exit "$failed"
