#!/usr/bin/env bash
# Builds the BER decoder's libFuzzer target with clang (in its own build
# folder, so the main gcc build is untouched) and runs it for a short while
# over a copy of the seed corpus; then, for a third of that time, the
# directory client's response reading. A crash, leak or sanitizer report
# fails the script and leaves the input in the build folder (*-crash-...).
#
#   scripts/fuzz-ber.sh [seconds]        default 45 (plus a third for responses)
#   FUZZ_BUILD_DIR=...                   default build-fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-45}
build=${FUZZ_BUILD_DIR:-build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-ber: clang++ is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DNORVEX_JEMALLOC=OFF >/dev/null
cmake --build "$build" --target ber_fuzz ldap_response_fuzz

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp src/asn1ber/fuzz/corpus/* "$corpus"/

"$build/src/asn1ber/ber_fuzz" \
  -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/ber-fuzz-" \
  "$corpus"

response_corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$response_corpus"' EXIT
cp src/asn1ber/fuzz/corpus/* "$response_corpus"/
"$build/src/ldap/ldap_response_fuzz" \
  -max_total_time="$(( (seconds + 2) / 3 ))" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/ldap-response-fuzz-" \
  "$response_corpus"
echo "fuzz-ber: no failure"
