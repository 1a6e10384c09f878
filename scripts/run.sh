#!/usr/bin/env bash
# Installs dependencies, builds what serving needs, and starts the server on
# its embedded default database with demo data.
#
# Only the server (with the site files and front-end libraries it installs
# beside itself), the two outside programs its regeneration runs start (the
# report join and the summary boxes, installed under each edition's modules/)
# and the demo-data generator are built, not the tests or the benchmarks. A
# folder configured here for the first time compiles each folder library in
# unity batches and leaves the benchmarks out (UNITY, BENCH of build.sh); a
# folder configured before keeps its settings. The build's own output goes to
# <build>/run-build.log and the server's to <build>/server.log.
#
# The shipped configuration leaves the default administrator's password empty, so no
# account would be created. For a local demonstration this script gives it a random
# password once, keeps it in <build>/demo-admin-password (mode 600) and says where.
# On an empty database it then generates demo extracts (DEMO_ROWS rows, default 5000)
# and loads them the way an analyst would: upload, import, regeneration run; the
# same for the 2016 edition under /2016/ with extracts in its layouts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
mkdir -p "$build"
buildlog="$build/run-build.log"
serverlog="$build/server.log"

if ! deps=$(scripts/install-deps.sh 2>&1); then
  printf '%s\n' "$deps" | tail -20 >&2
  echo "run: installing the packages failed" >&2
  exit 1
fi
if [ -f "$build/src/ocir-server" ]; then
  echo "run: building the server (log: $buildlog)"
else
  echo "run: first build of the server (under 2 minutes on 15 free cores, longer on fewer; log: $buildlog)"
fi
fresh=()
if [ ! -f "$build/build.ninja" ]; then fresh=(UNITY="${UNITY-ON}" BENCH="${BENCH-OFF}"); fi
start=$(date +%s)
if ! env "${fresh[@]}" TARGETS="ocir-server ocir-demogen reportvisualitation summarybox" \
    BUILD_DIR="$build" scripts/build.sh >"$buildlog" 2>&1; then
  grep -E "error|FAILED" "$buildlog" | head -15 >&2 || true
  echo "run: the build failed; the whole log is in $buildlog" >&2
  exit 1
fi
# The regeneration runs start these; without them the summary boxes and the
# report stay empty.
for program in reportjoin/reportvisualitation summarybox/summarybox; do
  for edition in live 2016; do
    if [ ! -x "$build/src/$edition/modules/$program" ]; then
      echo "run: the build left out $build/src/$edition/modules/$program" >&2
      exit 1
    fi
  done
done
echo "run: built in $(( $(date +%s) - start )) s"

conf="$build/src/live/conf/app.conf"
pwfile="$build/demo-admin-password"
if grep -qx 'defaultuserpassword=' "$conf"; then
  if [ ! -s "$pwfile" ]; then
    (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$pwfile")
  fi
  sed -i "s/^defaultuserpassword=\$/defaultuserpassword=$(cat "$pwfile")/" "$conf"
  chmod 600 "$conf"
fi

# The server runs in its own folder: the "path" setting (empty by default) is
# relative to the working folder, and the editions' files lie beside it.
serverlog_abs="$(cd "$(dirname "$serverlog")" && pwd)/$(basename "$serverlog")"
(cd "$build/src" && exec ./ocir-server >>"$serverlog_abs" 2>&1) &
server=$!
trap 'kill "$server" 2>/dev/null || true' INT TERM EXIT
echo "run: server starting (its output goes to $serverlog)"

host=$(sed -n 's/^runport=//p' "$conf" | tail -1)
port=$(sed -n 's/^port=//p' "$conf" | tail -1)
url="http://${host:-127.0.0.1}:${port:-8080}"
for _ in $(seq 1 120); do
  if curl -fs "$url/status" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    tail -15 "$serverlog" >&2
    echo "run: the server stopped; its output is in $serverlog" >&2
    wait "$server"
    exit $?
  fi
  sleep 0.5
done

if [ -s "$pwfile" ]; then
  extracts="$build/demo-extracts"
  if [ ! -d "$extracts" ]; then
    "$build/tools/demogen/ocir-demogen" --rows "${DEMO_ROWS:-5000}" --seed 1 --out "$extracts" >/dev/null
  fi
  # The 2016 edition's extracts: the same rows in its own layouts.
  extracts2016="$build/demo-extracts-2016"
  if [ ! -d "$extracts2016" ]; then
    "$build/tools/demogen/ocir-demogen" --rows "${DEMO_ROWS:-5000}" --seed 1 --edition 2016 --out "$extracts2016" >/dev/null
  fi
  /usr/bin/python3 scripts/demo-load.py --brief --url "$url" --password-file "$pwfile" --folder "$extracts" \
    --folder-2016 "$extracts2016" ||
    echo "run: loading the demo data failed; the server goes on without it" >&2
fi
echo
echo "Serving on $url/live/ (the 2016 edition on $url/2016/); Ctrl-C stops."
if [ -s "$pwfile" ]; then
  echo "Log in as norvex; the password is in $pwfile"
else
  echo "Log in as norvex with the password set in $conf (defaultuserpassword)"
fi
echo "The server's output: $serverlog"
wait "$server"
