#!/usr/bin/env bash
# Installs dependencies, builds, and starts the server on its embedded default database.
#
# The shipped configuration leaves the default administrator's password empty, so no
# account would be created. For a local demonstration this script gives it a random
# password once, keeps it in <build>/demo-admin-password (mode 600) and prints it.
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
  pw=$(cat "$pwfile")
  sed -i "s/^defaultuserpassword=\$/defaultuserpassword=$pw/" "$conf"
  chmod 600 "$conf"
  echo "Demo administrator: login norvex, password in $pwfile"
fi
exec "$build/src/ocir-server"
