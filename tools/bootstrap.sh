#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, with apt-get, whichever of the named Debian packages are missing.
# Without arguments: what building the library and its tests needs. With
# --tests: that, and what the whole test suite runs, so that no test skips
# itself for want of a program.
set -euo pipefail
build=(cmake ninja-build g++ gcc make pkg-config libgtest-dev libgmock-dev googletest)
suite=(
  groff-base man-db                 # the manual pages are rendered and looked up
  rsyslog rsyslog-relp nftables     # the log collector follows and forwards the files
  iproute2 util-linux openssl       # in a network namespace of its own, over TLS
  rsyslog-pgsql postgresql          # and into a database of its own
)
packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=("${build[@]}")
elif [ "$1" = "--tests" ]; then
  packages=("${build[@]}" "${suite[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "installing: ${missing[*]}"
# The tests start a database of their own; the package is not to make one for
# the machine's rsyslog.
if printf '%s\n' "${missing[@]}" | grep -qx rsyslog-pgsql; then
  echo "rsyslog-pgsql rsyslog-pgsql/dbconfig-install boolean false" | $sudo debconf-set-selections
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
