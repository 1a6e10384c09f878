#!/usr/bin/env bash
# Configures and builds the project into build/ (Release with debug info by default).
#   BUILD_DIR, BUILD_TYPE, JOBS   the folder, the build type, the parallel jobs (all cores)
#   CODE_OPT   optimisation flags of the code under test instead of the build type's
#              (CMake's NORVEX_CODE_OPT; an empty value goes back to the build type's)
#   UNITY      ON/OFF: folder libraries compiled in batches (CMake's NORVEX_UNITY)
#   BENCH      ON/OFF: the benchmarks built with the rest (CMake's NORVEX_BENCH)
#   TARGETS    only these targets (space-separated) and what they need; all by default
# They apply to a folder configured before as well.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}
settings=()
if [ -n "${CODE_OPT+set}" ]; then settings+=("-DNORVEX_CODE_OPT=$CODE_OPT"); fi
if [ -n "${UNITY+set}" ]; then settings+=("-DNORVEX_UNITY=$UNITY"); fi
if [ -n "${BENCH+set}" ]; then settings+=("-DNORVEX_BENCH=$BENCH"); fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${settings[@]}"
elif [ ${#settings[@]} -gt 0 ]; then
  cmake "$BUILD_DIR" "${settings[@]}" >/dev/null
fi
start=$(date +%s)
targets=()
for t in ${TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
echo "build: $(( $(date +%s) - start ))s"
