#!/bin/bash
# The camera-sim command line: the ready line, an answer over a plain socket, a scenario error,
# and a clean exit on SIGTERM.
set -u
sim="$1"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf 'bogus directive\n' > "$work/bad.scenario"
"$sim" --scenario "$work/bad.scenario" 2> "$work/bad.err"
[ $? -eq 2 ] || fail "a bad scenario must exit with 2"
grep -q "bad.scenario: line 1: unknown directive 'bogus'" "$work/bad.err" || fail "no line number"

cat > "$work/ok.scenario" <<'SCENARIO'
credentials admin secret
answer /GetSmartTripwireConfig builtin:tripwire-config
push 0 builtin:alarm-on
SCENARIO
"$sim" --scenario "$work/ok.scenario" --login admin --password pw --duration 30 \
    > "$work/out" 2> "$work/err" &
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
[ $status -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q "stopped after 2 requests" "$work/err" || fail "no stop line: $(cat "$work/err")"
echo "camera-sim command line: ok"
