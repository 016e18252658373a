#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its Wine tests need. As root it runs
# apt-get; otherwise it prints the exact command and stops.
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-tools nasm ninja-build cmake make pkg-config dpkg-dev
          autoconf automake libtool autopoint gettext perl python3 xz-utils bzip2 zip unzip
          qt6-base-dev qt6-base-dev-tools qt6-translations-l10n wine wine64 xvfb xauth xdotool fonts-noto-cjk
          imagemagick advancecomp python3-jsonschema python3-urllib3 diffoscope-minimal curl openssl)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && $cmd" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
