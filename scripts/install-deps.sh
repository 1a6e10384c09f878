#!/usr/bin/env bash
# Installs every Debian 12 package the build, the server and the tests need.
# Idempotent and non-interactive; run as root (or through sudo when available).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git curl python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3-mockupdb wrk
  libboost-dev zlib1g-dev libkainjow-mustache-dev libssl-dev rapidjson-dev libbson-dev libmongoc-dev libsqlite3-dev libzstd-dev
  slapd ldap-utils
  libcurl4-openssl-dev python3-aiosmtpd
  libxlsxwriter-dev python3-openpyxl
  libminizip-dev unzip
  libhpdf-dev poppler-utils
  libjemalloc-dev
  chromium gdb
  clang libclang-rt-14-dev lld
)
# The front-end libraries come from npm at build time; a machine that already has
# node with its npm (from any source) keeps it.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The directory tests start their own slapd with their own configuration; the
# package is installed unconfigured so that no system directory service is set
# up or started.
if printf '%s\n' "${missing[@]}" | grep -qx slapd; then
  echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
