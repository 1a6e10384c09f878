#!/usr/bin/env bash
# Installs dependencies, builds, and starts the server on its embedded default database.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${BUILD_DIR:-build}/src/ocir-server"
