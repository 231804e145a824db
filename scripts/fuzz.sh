#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/<name>_fuzz.cpp) with clang and runs them all side by side
# for FUZZ_SECONDS (default 60): the machine's cores are shared out among the targets, each
# target's processes sharing a scratch copy of its seed corpus fuzz/corpus/<name>/ (libFuzzer
# reads what the others add). Exits non-zero when a target finds a crash, a sanitizer report or
# a time-out.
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

targets=()
for source in "$top"/fuzz/*_fuzz.cpp; do
    [ -e "$source" ] || continue
    targets+=("$(basename "$source" .cpp)")
done
[ "${#targets[@]}" -gt 0 ] || { echo "== fuzz: no targets"; exit 0; }

# As many processes as cores, at least one a target.
processes=$((jobs / ${#targets[@]}))
[ "$processes" -ge 1 ] || processes=1

declare -A pids
# Ended itself (SIGTERM, Ctrl-C, its terminal gone): its fuzzers end with it, not at their
# -max_total_time. A fuzzer that has not ended this long after its SIGTERM is killed: libFuzzer's
# handler of the signal allocates, and hangs when the signal came within an allocation.
end_wait_tenths=100
fuzzers_running() {
    local pid
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null && return 0
    done
    return 1
}
# Exits with 128 + the signal's number, as a shell reports a command that a signal ended.
end_fuzzers() {
    local status="$1" tenths
    trap - TERM INT HUP
    kill "${pids[@]}" 2>/dev/null || true
    for ((tenths = 0; tenths < end_wait_tenths; tenths++)); do
        fuzzers_running || break
        sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null || true
    wait || true
    echo "== fuzz: ended before its time; its fuzzers were stopped"
    exit "$status"
}
trap 'end_fuzzers 143' TERM
trap 'end_fuzzers 130' INT
trap 'end_fuzzers 129' HUP
for target in "${targets[@]}"; do
    name="${target%_fuzz}"
    runs="$dir/runs/$name"
    rm -rf "$runs"
    mkdir -p "$runs/corpus" "$runs/artifacts"
    # libFuzzer adds what it finds to its corpus directory: never the repository's.
    if [ -d "$top/fuzz/corpus/$name" ]; then
        cp -R "$top/fuzz/corpus/$name/." "$runs/corpus/"
    fi
    for ((process = 1; process <= processes; process++)); do
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
                -max_len=65536 -print_final_stats=1 -artifact_prefix="$runs/artifacts/" \
                "$runs/corpus" > "$runs/log-$process.txt" 2>&1 &
        pids["$target/$process"]=$!
    done
done
echo "== fuzz ${#targets[@]} targets side by side for ${seconds}s, $processes processes each"

failed=()
for target in "${targets[@]}"; do
    name="${target%_fuzz}"
    runs="$dir/runs/$name"
    found=""
    for ((process = 1; process <= processes; process++)); do
        if ! wait "${pids["$target/$process"]}"; then
            found=yes
            echo "!! $target found a problem; log: $runs/log-$process.txt, inputs: $runs/artifacts/"
            tail -n 40 "$runs/log-$process.txt"
        fi
    done
    [ -z "$found" ] || failed+=("$target")
    executions="$(cat "$runs"/log-*.txt | awk -F: '/^stat::number_of_executed_units/ { sum += $NF } END { print sum + 0 }')"
    peak="$(cat "$runs"/log-*.txt | awk -F: '/^stat::peak_rss_mb/ { if ($NF + 0 > peak) peak = $NF + 0 } END { print peak + 0 }')"
    echo "== $target: $executions executions, peak $peak MB a process"
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "== fuzz findings in: ${failed[*]}"
    exit 1
fi
echo "== fuzz: no findings"
