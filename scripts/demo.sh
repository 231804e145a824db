#!/usr/bin/env bash
# The main job: sets up, builds, starts the simulated camera on 127.0.0.1 (free ports) and runs
# the built plugin in vms-host against it for about 20 seconds, then stops both.
#   bash scripts/demo.sh [--json] [--seconds N]
#     --json       raw JSON lines instead of the readable summary
#     --seconds N  run this long (default 20)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

format=--pretty
seconds=20
max_seconds=8640000 # vms-host's longest --duration
while [ $# -gt 0 ]; do
    case "$1" in
        --json) format=""; shift ;;
        --seconds)
            [ $# -ge 2 ] || { echo "demo: --seconds needs a whole number of seconds" >&2; exit 2; }
            seconds="$2"; shift 2 ;;
        -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
# Checked before anything is set up or built.
if ! [[ "$seconds" =~ ^[0-9]{1,7}$ ]] || [ "$((10#$seconds))" -lt 1 ] \
    || [ "$((10#$seconds))" -gt "$max_seconds" ]; then
    echo "demo: --seconds takes a whole number of seconds from 1 to $max_seconds, not '$seconds'" >&2
    exit 2
fi
seconds="$((10#$seconds))"

# Only vms-host writes on standard output, so that --json can be piped.
bash scripts/setup.sh >&2

build="${QARC_BUILD_ROOT:-$top/build}/normal"
mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target vms-host camera-sim >&2

logs="$build/demo"
mkdir -p "$logs"
sim_pid=""
stop_camera() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid"
        wait "$sim_pid" || true
    fi
    sim_pid=""
}
trap stop_camera EXIT

"$build/tools/camera-sim/camera-sim" --demo > "$logs/camera-sim.out" 2> "$logs/camera-sim.log" &
sim_pid=$!
http_port=""
for _ in $(seq 100); do
    http_port="$(sed -n 's/^camera-sim listening http=\([0-9]*\) .*/\1/p' "$logs/camera-sim.out")"
    [ -n "$http_port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$http_port" ]; then
    echo "demo: camera-sim did not start:" >&2
    cat "$logs/camera-sim.log" >&2
    exit 1
fi

echo "demo: camera-sim on 127.0.0.1:$http_port; vms-host runs the plugin for $seconds s" \
    "(its log: $logs/vms-host.log)" >&2
status=0
"$build/tools/vms-host/vms-host" --url "http://127.0.0.1:$http_port" --duration "$seconds" \
    $format 2> "$logs/vms-host.log" || status=$?
stop_camera
if [ "$status" -ne 0 ]; then
    echo "demo: vms-host failed ($status):" >&2
    grep '^vms-host: ' "$logs/vms-host.log" >&2 || tail -5 "$logs/vms-host.log" >&2
    exit "$status"
fi
echo "demo: stopped cleanly; the plugin's log is in $logs/vms-host.log" >&2
