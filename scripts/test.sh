#!/usr/bin/env bash
# Installs dependencies, builds, and runs the whole test suite; says the wall and
# processor time of each of the three.
#
# It builds in a folder of its own, build-check/ (BUILD_DIR overrides), made for a
# short cold build: the code under test at -O1 (CODE_OPT overrides) and the folder
# libraries in unity batches (UNITY=OFF compiles them file by file), without the
# benchmarks, which no test runs (BENCH=ON builds them too). The server that
# scripts/run.sh starts and the benchmarks are built in build/ with the build
# type's -O2, one unit per file.
#
# The tests run TEST_JOBS at a time, by default twice the build's JOBS (all
# cores): most of them mostly wait (a browser walk keeps about a quarter of a
# processor busy, the whole suite about half a processor per test running),
# so as many tests as cores would leave half the machine idle.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-check}
export CODE_OPT=${CODE_OPT--O1}
export UNITY=${UNITY-ON}
export BENCH=${BENCH-OFF}

# The wall and processor time of one phase (user and sys of its finished
# processes, as the shell itself counts them).
cpu_log=$(mktemp)
trap 'rm -f "$cpu_log"' EXIT
phase() {
  local name=$1 start=$SECONDS status=0
  shift
  times > "$cpu_log"
  "$@" || status=$?
  times >> "$cpu_log"
  awk -v name="$name" -v wall=$((SECONDS - start)) '
    function secs(t, p) { split(t, p, /[ms]/); return p[1] * 60 + p[2] }
    NR == 2 { u0 = secs($1); s0 = secs($2) }
    NR == 4 { u = secs($1) - u0; s = secs($2) - s0 }
    END { printf "test.sh: %s: %d s wall, %.0f processor s (user %.0f + sys %.0f)\n", name, wall, u + s, u, s }
  ' "$cpu_log"
  return $status
}
phase "install check" scripts/install-deps.sh
phase build scripts/build.sh
jobs=${JOBS:-$(nproc)}
phase tests ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${TEST_JOBS:-$((2 * jobs))}" "$@"
