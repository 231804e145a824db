#!/bin/bash
# The camera-sim command line: help, option and scenario errors, the ready line, an answer over
# a plain socket, and a clean exit on SIGTERM.
set -u
sim="$1"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Help: on standard output, exit 0, with every scenario directive.
for flag in --help -h; do
    "$sim" "$flag" > "$work/help.out" 2> "$work/help.err"
    status=$?
    [ $status -eq 0 ] || fail "$flag must exit with 0, not $status"
    [ -s "$work/help.err" ] && fail "$flag wrote on standard error: $(cat "$work/help.err")"
    for directive in http-port long-poll-port credentials answer stream-status framing push \
        repeat end refuse-after accept-after close-after duration builtin:; do
        grep -q -- "$directive" "$work/help.out" || fail "$flag does not list '$directive'"
    done
done

# Errors: exit 2 and one line that says what is wrong.
printf 'bogus directive\n' > "$work/bad.scenario"
printf 'answer /GetSmartVfdConfig empty status 600\n' > "$work/status-high.scenario"
printf 'stream-status 99\n' > "$work/status-low.scenario"
printf 'push 0 builtin:alarm-on\n' > "$work/unreadable.scenario"
chmod 000 "$work/unreadable.scenario"
mkdir "$work/folder.scenario"
cases=(
    # name | arguments (tab-separated) | the message's text
    "unknown directive|--scenario	$work/bad.scenario|bad.scenario: line 1: unknown directive 'bogus'"
    "answer status above 599|--scenario	$work/status-high.scenario|line 1: a status from 100 to 599 expected, not '600'"
    "stream status below 100|--scenario	$work/status-low.scenario|line 1: a status from 100 to 599 expected"
    "folder as scenario|--scenario	$work/folder.scenario|cannot read '$work/folder.scenario': Is a directory"
    "missing scenario|--scenario	$work/none.scenario|cannot read '$work/none.scenario': No such file"
    "unknown option|--bogus|unknown option --bogus"
    "option without its value|--demo	--http-port|missing value after --http-port"
    "bad port|--demo	--http-port	70000|bad --http-port (0 to 65535): 70000"
    "neither scenario nor demo|--duration	1|give either --scenario FILE or --demo"
)
# Root reads a file whatever its mode.
if [ "$(id -u)" -ne 0 ]; then
    cases+=("unreadable scenario|--scenario	$work/unreadable.scenario|cannot read '$work/unreadable.scenario': Permission denied")
else
    echo "note: running as root, the unreadable-file case is left out"
fi
for entry in "${cases[@]}"; do
    IFS='|' read -r name arguments message <<< "$entry"
    IFS=$'\t' read -r -a argv <<< "$arguments"
    "$sim" "${argv[@]}" > "$work/case.out" 2> "$work/case.err"
    status=$?
    [ $status -eq 2 ] || fail "case $name: exit $status, not 2: $(cat "$work/case.err")"
    grep -qF -- "$message" "$work/case.err" || fail "case $name: no '$message' in: $(cat "$work/case.err")"
    [ -s "$work/case.out" ] && fail "case $name: wrote on standard output"
done

cat > "$work/ok.scenario" <<'SCENARIO'
credentials admin secret
answer /GetSmartTripwireConfig builtin:tripwire-config
push 0 builtin:alarm-on
SCENARIO
# setpriv: the simulator ends with this script, also when the script is killed.
setpriv --pdeathsig KILL "$sim" --scenario "$work/ok.scenario" --login admin --password pw \
    --duration 30 > "$work/out" 2> "$work/err" &
pid=$!
for _ in $(seq 100); do
    grep -q "listening" "$work/out" && break
    sleep 0.1
done
line="$(head -n 1 "$work/out")"
[[ "$line" =~ ^camera-sim\ listening\ http=([0-9]+)\ long-poll=([0-9]+)$ ]] || fail "ready line: $line"
http="${BASH_REMATCH[1]}"

request() {
    exec 3<>"/dev/tcp/127.0.0.1/$http" || fail "cannot connect"
    printf 'POST /GetSmartTripwireConfig/1 HTTP/1.1\r\nHost: camera\r\nAuthorization: Basic %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' "$1" >&3
    cat <&3
    exec 3<&-
}
# --password overrides the scenario's password: admin:pw, not admin:secret.
request "$(printf admin:secret | base64)" | head -n 1 | grep -q " 401 " || fail "expected 401"
answer="$(request "$(printf admin:pw | base64)")"
echo "$answer" | head -n 1 | grep -q " 200 " || fail "expected 200: $answer"
echo "$answer" | grep -q "<lineInfo" || fail "expected the tripwire document"

kill -TERM "$pid"
wait "$pid"
status=$?
pid=""
[ $status -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q "stopped after 2 requests" "$work/err" || fail "no stop line: $(cat "$work/err")"
echo "camera-sim command line: ok"
