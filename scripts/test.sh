#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test:
# a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer build,
# and the threaded tests under ThreadSanitizer; then a one-minute fuzz run of every target.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

bash scripts/setup.sh

jobs="$(nproc)"
build_root="${QARC_BUILD_ROOT:-$top/build}"

configure_and_build() {
    local dir="$1"; shift
    cmake -S "$top" -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$jobs"
}

mkdir -p "$build_root"

echo "== normal build"
configure_and_build "$build_root/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$build_root/normal" -j "$jobs" --output-on-failure --timeout 300

echo "== address + undefined behaviour sanitizers"
configure_and_build "$build_root/asan" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DQARC_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build_root/asan" -j "$jobs" --output-on-failure --timeout 600

echo "== thread sanitizer (threaded tests)"
configure_and_build "$build_root/tsan" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DQARC_BUILD_BENCH=OFF
# The suppressions leave out only what the uninstrumented HTTP library of the simulator does.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$top/tests/tsan_suppressions.txt" \
    ctest --test-dir "$build_root/tsan" -j "$jobs" -L threaded --output-on-failure --timeout 600

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzz run of every target, side by side"
    FUZZ_SECONDS="${FUZZ_SECONDS:-60}" bash scripts/fuzz.sh
fi
echo "== all tests passed"
