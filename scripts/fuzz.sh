#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/<name>_fuzz.cpp) with clang and runs each for
# FUZZ_SECONDS (default 60) on a scratch copy of its seed corpus fuzz/corpus/<name>/.
# Exits non-zero when a target finds a crash, a sanitizer report or a time-out.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build_root="${QARC_BUILD_ROOT:-$top/build}"
dir="$build_root/fuzz"
seconds="${FUZZ_SECONDS:-60}"
jobs="$(nproc)"

mkdir -p "$dir"
cmake -S "$top" -B "$dir" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQARC_BUILD_FUZZ=ON -DQARC_BUILD_TESTS=OFF -DQARC_BUILD_BENCH=OFF \
    > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --target qarc_fuzzers -j "$jobs"

failed=()
for source in "$top"/fuzz/*_fuzz.cpp; do
    [ -e "$source" ] || continue
    target="$(basename "$source" .cpp)"
    name="${target%_fuzz}"
    runs="$dir/runs/$name"
    rm -rf "$runs"
    mkdir -p "$runs/corpus" "$runs/artifacts"
    # libFuzzer adds what it finds to its corpus directory: never the repository's.
    if [ -d "$top/fuzz/corpus/$name" ]; then
        cp -R "$top/fuzz/corpus/$name/." "$runs/corpus/"
    fi
    echo "== fuzz $target for ${seconds}s"
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=65536 -print_final_stats=1 -artifact_prefix="$runs/artifacts/" \
            "$runs/corpus" > "$runs/log.txt" 2>&1; then
        grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$runs/log.txt" || true
    else
        echo "!! $target found a problem; log: $runs/log.txt, inputs: $runs/artifacts/"
        tail -n 40 "$runs/log.txt"
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "== fuzz findings in: ${failed[*]}"
    exit 1
fi
echo "== fuzz: no findings"
