#!/usr/bin/env bash
# Loads the generated extracts of both editions (seed 42) through their
# imports, runs both editions' regeneration runs and prints a digest of every
# collection the two databases hold (intake2016_bench's "digest" lines:
# edition, collection, documents, digest; ObjectIds and the dates of the
# benchmark's own clock masked; the imports' and runs' own records counted
# only). The imports store with one save worker, so that the records, and
# what is grouped from them, are stored in the same order in every run.
# Given two builds of the benchmark, runs each in turn in the same work
# folder (the imported rows name their stored file, whose path holds it) and
# shows the lines that differ; exits 1 when any does.
#
#   bench/run_digests.sh [rows, default 100000] BENCH [OTHER_BENCH]
#
# BENCH is an intake2016_bench executable (build/bench/intake2016_bench).
# At 1,000,000 rows take the lock the other large runs take:
#   flock /tmp/bigrun.lock bench/run_digests.sh 1000000 ...
set -euo pipefail
rows=100000
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  rows=$1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [rows] BENCH [OTHER_BENCH]" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/run-digests-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one build; its digest lines go to $2.
digests() {
  rm -rf "$work/run"
  INTAKE_BENCH_IMPORT_WORKERS=1 "$1" "$rows" "$work/run" > "$work/out" 2> "$work/err" || {
    echo "$1 failed (exit $?); its last lines:" >&2
    tail -20 "$work/err" >&2
    exit 2
  }
  grep -E '^(digest|record) ' "$work/out" > "$2"
  grep -E '^(live|2016) run ' "$work/out" >&2 || true
}

digests "$1" "$work/first"
if [ $# -lt 2 ]; then
  cat "$work/first"
  exit 0
fi
digests "$2" "$work/second"
if diff "$work/first" "$work/second"; then
  echo "$(wc -l < "$work/first") collections, every digest the same"
else
  exit 1
fi
