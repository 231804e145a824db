#!/usr/bin/env bash
# scale_bench's own options on one camera: a --log-dir that does not exist is made and gets the
# host's standard error; --silent-unsubscribe leaves the unsubscription unanswered (the stop
# still ends); --fd-soft-limit starts a host that keeps it. Usage: scale_bench_check.sh BENCH
set -euo pipefail
bench="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "scale_bench_check: $*" >&2; cat "$work/out" >&2; exit 1; }

logs="$work/not/there/yet"
"$bench" --cameras 1 --seconds 1 --warmup 0 --settle 5 --subscribe-timeout 60 \
    --silent-unsubscribe --fd-soft-limit 1024 --log-dir "$logs" > "$work/out" 2>&1 \
    || fail "exit status $?"
[ -s "$logs/vms-host-1-fd1024.stderr" ] || fail "no host log in $logs"
grep -q "POST /SetUnSubscribe failed: " "$logs/vms-host-1-fd1024.stderr" \
    || fail "the unsubscription was answered"
# The row: N 1, subscribed 1, ..., unsubscribes 1, no notes.
row="$(grep '^|    1 |' "$work/out")" || fail "no row"
IFS='|' read -r -a cells <<< "$row"
[ "$(echo ${cells[2]})" = 1 ] || fail "not subscribed: $row"
[ "$(echo ${cells[13]})" = 1 ] || fail "unsubscriptions: $row"
[ "$(echo ${cells[16]})" = "" ] || fail "notes: $row"
grep -q "host soft fd limit 1024" "$work/out" || fail "the limit is not named"

# A log folder that cannot be made is said so, before any camera starts.
touch "$work/file"
if "$bench" --cameras 1 --log-dir "$work/file/logs" > "$work/out" 2>&1; then
    fail "a log folder below a file was taken"
fi
grep -q "^scale_bench: cannot make the log folder $work/file/logs: " "$work/out" \
    || fail "no clear line for a log folder that cannot be made"
echo "scale_bench_check: passed"
