#!/usr/bin/env bash
# Installs dependencies, builds, and starts the server on its embedded default database
# with demo data.
#
# The shipped configuration leaves the default administrator's password empty, so no
# account would be created. For a local demonstration this script gives it a random
# password once, keeps it in <build>/demo-admin-password (mode 600) and says where.
# On an empty database it then generates demo extracts (DEMO_ROWS rows, default 5000)
# and loads them the way an analyst would: upload, import, regeneration run; the
# same for the 2016 edition under /2016/ with extracts in its layouts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build=${BUILD_DIR:-build}
conf="$build/src/live/conf/app.conf"
pwfile="$build/demo-admin-password"
if grep -qx 'defaultuserpassword=' "$conf"; then
  if [ ! -s "$pwfile" ]; then
    (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$pwfile")
  fi
  sed -i "s/^defaultuserpassword=\$/defaultuserpassword=$(cat "$pwfile")/" "$conf"
  chmod 600 "$conf"
  echo "Demo administrator: login norvex, password in $pwfile"
fi

# The server runs in its own folder: the "path" setting (empty by default) is
# relative to the working folder, and the editions' files lie beside it.
(cd "$build/src" && exec ./ocir-server) &
server=$!
trap 'kill "$server" 2>/dev/null || true' INT TERM EXIT

host=$(sed -n 's/^runport=//p' "$conf" | tail -1)
port=$(sed -n 's/^port=//p' "$conf" | tail -1)
url="http://${host:-127.0.0.1}:${port:-8080}"
for _ in $(seq 1 120); do
  if curl -fs "$url/status" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then wait "$server"; exit $?; fi
  sleep 0.5
done

if [ -s "$pwfile" ]; then
  extracts="$build/demo-extracts"
  if [ ! -d "$extracts" ]; then
    "$build/tools/demogen/ocir-demogen" --rows "${DEMO_ROWS:-5000}" --seed 1 --out "$extracts"
  fi
  # The 2016 edition's extracts: the same rows in its own layouts.
  extracts2016="$build/demo-extracts-2016"
  if [ ! -d "$extracts2016" ]; then
    "$build/tools/demogen/ocir-demogen" --rows "${DEMO_ROWS:-5000}" --seed 1 --edition 2016 --out "$extracts2016"
  fi
  /usr/bin/python3 scripts/demo-load.py --url "$url" --password-file "$pwfile" --folder "$extracts" \
    --folder-2016 "$extracts2016" ||
    echo "run: loading the demo data failed; the server goes on without it" >&2
fi
echo "Serving on $url (Ctrl-C stops)"
wait "$server"
