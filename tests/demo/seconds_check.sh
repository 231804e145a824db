#!/bin/bash
# scripts/demo.sh refuses a --seconds that is not a whole number of at least 1, before it sets
# up or builds anything (so this check needs neither).
set -u
demo="$1"
fail() { echo "FAIL: $*"; exit 1; }

for value in 0 00 -3 1.5 abc "" " 5" 99999999; do
    output="$(QARC_BUILD_ROOT=/nonexistent/build bash "$demo" --seconds "$value" 2>&1)"
    status=$?
    [ $status -eq 2 ] || fail "--seconds '$value': exit $status, not 2: $output"
    [ "$output" = "demo: --seconds takes a whole number of seconds from 1 to 8640000, not '$value'" ] \
        || fail "--seconds '$value': $output"
done
output="$(bash "$demo" --seconds 2>&1)"
[ $? -eq 2 ] || fail "--seconds without a value must exit with 2"
[ "$output" = "demo: --seconds needs a whole number of seconds" ] || fail "no value: $output"
echo "demo --seconds: ok"
