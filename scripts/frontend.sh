#!/usr/bin/env bash
# Installs the front-end packages pinned in frontend/package-lock.json and copies
# the files the pages use into an edition's assets folder, below "vendor/".
#
#   scripts/frontend.sh <folder with package.json + lock> <work folder> <assets folder>...
#
# npm runs only when the lock file changed since the last install (a hash in the
# work folder says which lock was installed); after the first install npm takes
# the packages from its own cache, so later installs work without a network.
# The browser tests take playwright-core from <work folder>/node_modules.
set -euo pipefail
src=$1
work=$2
shift 2

if ! command -v npm >/dev/null 2>&1; then
  echo "frontend: npm is missing (run scripts/install-deps.sh)" >&2
  exit 1
fi

mkdir -p "$work"
want=$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -d' ' -f1)
have=$(cat "$work/installed.hash" 2>/dev/null || true)
if [ "$want" != "$have" ] || [ ! -d "$work/node_modules" ]; then
  cp "$src/package.json" "$src/package-lock.json" "$work/"
  (cd "$work" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
  echo "$want" > "$work/installed.hash"
fi

nm=$work/node_modules
# source file -> name below vendor/
files=(
  "$nm/@picocss/pico/css/pico.min.css|pico.min.css"
  "$nm/@picocss/pico/LICENSE.md|LICENSE-pico.md"
  "$nm/chart.js/dist/chart.umd.min.js|chart.umd.min.js"
  "$nm/chart.js/LICENSE.md|LICENSE-chartjs.md"
  "$nm/gridjs/dist/gridjs.umd.js|gridjs.umd.js"
  "$nm/gridjs/dist/theme/mermaid.min.css|gridjs-mermaid.min.css"
  "$nm/gridjs/LICENSE|LICENSE-gridjs"
  "$nm/leaflet/dist/leaflet.js|leaflet.js"
  "$nm/leaflet/dist/leaflet.css|leaflet.css"
  "$nm/leaflet/dist/images/marker-icon.png|images/marker-icon.png"
  "$nm/leaflet/dist/images/marker-icon-2x.png|images/marker-icon-2x.png"
  "$nm/leaflet/dist/images/marker-shadow.png|images/marker-shadow.png"
  "$nm/leaflet/dist/images/layers.png|images/layers.png"
  "$nm/leaflet/dist/images/layers-2x.png|images/layers-2x.png"
  "$nm/leaflet/LICENSE|LICENSE-leaflet"
  "$nm/world-atlas/countries-110m.json|countries-110m.json"
  "$nm/world-atlas/countries-50m.json|countries-50m.json"
  "$nm/world-atlas/LICENSE|LICENSE-world-atlas"
  "$nm/topojson-client/dist/topojson-client.min.js|topojson-client.min.js"
  "$nm/topojson-client/LICENSE|LICENSE-topojson-client"
  "$nm/jspdf/dist/jspdf.umd.min.js|jspdf.umd.min.js"
  "$nm/jspdf/LICENSE|LICENSE-jspdf"
  "$nm/html2canvas/dist/html2canvas.min.js|html2canvas.min.js"
  "$nm/html2canvas/LICENSE|LICENSE-html2canvas"
)
for dest in "$@"; do
  mkdir -p "$dest/vendor/images"
  for f in "${files[@]}"; do
    from=${f%%|*}
    to=$dest/vendor/${f##*|}
    if [ ! -f "$from" ]; then
      echo "frontend: $from is missing from the installed packages" >&2
      exit 1
    fi
    if [ ! -f "$to" ] || ! cmp -s "$from" "$to"; then cp "$from" "$to"; fi
  done
done
