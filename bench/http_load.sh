#!/usr/bin/env bash
# HTTP load check of the web framework: wrk against "/status" (the baseline)
# and a JSON data route at 64 connections; prints requests/s and p99 latency
# of each, and the data route's throughput as a ratio of the baseline's.
#
#   bench/http_load.sh            (BUILD_DIR=build, DURATION=10s, CONNECTIONS=64, THREADS=2)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}
PORT=${PORT:-18089}

command -v wrk >/dev/null || { echo "http_load: wrk is missing (scripts/install-deps.sh)"; exit 1; }
cmake --build "$BUILD_DIR" --target wendle_load_server >/dev/null 2>&1 || { echo "http_load: build of wendle_load_server failed"; exit 1; }
server="$BUILD_DIR/bench/wendle_load_server"

out=$(mktemp)
"$server" "$PORT" >"$out" 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 1 100); do
  grep -q '^listening' "$out" && break
  kill -0 "$pid" 2>/dev/null || { echo "http_load: server did not start"; exit 1; }
  sleep 0.1
done

# Prints "<requests/s> <p99 in ms>" for one path.
measure() {
  local report rps p99
  report=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$PORT$1")
  if echo "$report" | grep -q 'Non-2xx'; then
    echo "http_load: $1 answered errors" >&2
    echo "$report" >&2
    exit 1
  fi
  rps=$(echo "$report" | awk '/^Requests\/sec:/ {print $2}')
  p99=$(echo "$report" | awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v*=1000}; printf "%.2f", v}')
  echo "$rps $p99"
}

# A short warm-up so both runs find the worker threads started.
wrk -t1 -c"$CONNECTIONS" -d2s "http://127.0.0.1:$PORT/status" >/dev/null

read -r status_rps status_p99 < <(measure /status)
read -r data_rps data_p99 < <(measure /bench/bench/data)

printf '%-22s %12s %10s\n' "route ($CONNECTIONS conns)" "requests/s" "p99 ms"
printf '%-22s %12.0f %10s\n' "/status" "$status_rps" "$status_p99"
printf '%-22s %12.0f %10s\n' "/bench/bench/data" "$data_rps" "$data_p99"
awk -v a="$data_rps" -v b="$status_rps" 'BEGIN { printf "data/status throughput ratio: %.2f\n", a / b }'
