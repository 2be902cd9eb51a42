#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, if anything is missing
# (ardour: a Linux host whose plug-in scanners the installed plug-ins are
# tested with; libclang-rt-14-dev: libFuzzer's input splitter header, for the
# fuzz corpus replays and clang's sanitizer runtimes; clang: the sanitizer
# builds' compiler; ccache and lld: faster rebuilds and links; acl: setfacl,
# with which the uninstaller's tests set access-control entries).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxml2-utils libcairo2-dev libpng-dev libsndfile1-dev
  libx11-dev xvfb dpf-plugins-vst ccache lld clang libclang-rt-14-dev ardour acl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # The package tools' lines (hundreds for a host like ardour) are shown
  # only when they fail.
  log="$(mktemp)"
  if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
      >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
