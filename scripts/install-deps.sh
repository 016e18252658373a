#!/usr/bin/env bash
# Installs the Debian packages that are missing for building (and, with --tests, testing).
# As root it runs apt-get; otherwise it prints the exact command and stops.
set -euo pipefail

packages=(cmake g++ make pkg-config ca-certificates
          qt6-base-dev qt6-translations-l10n libcurl4-openssl-dev libzbar-dev libicu-dev
          libjpeg62-turbo-dev libturbojpeg0-dev libwebp-dev libpng-dev libgif-dev libstb-dev
          libpcre2-dev zlib1g-dev)
for arg in "$@"; do
    case "$arg" in
        --tests) packages+=(qt6-image-formats-plugins libcpp-httplib-dev libssl-dev libqrencode-dev libpng-dev zlib1g-dev fonts-dejavu-core
                          devscripts python3 python3-urllib3) ;;
        # Chinese text needs a CJK font on a fresh Linux machine.
        --run) packages+=(fonts-noto-cjk) ;;
        --headless) packages+=(xvfb xauth) ;;
        # The Debian package: dpkg-shlibdeps and strip; lintian to judge it.
        --deb) packages+=(dpkg-dev binutils) ;;
        --lintian) packages+=(dpkg-dev binutils lintian man-db) ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done

# Older zbar has memory-safety bugs in its QR decoder.
min_zbar="0.23.92-7+deb12u1"

missing=()
for p in "${packages[@]}"; do
    version=$(dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null || true)
    case "$version" in
        "install ok installed "*) ;;
        *) missing+=("$p"); continue ;;
    esac
    if [ "$p" = libzbar-dev ] && dpkg --compare-versions "${version##* }" lt "$min_zbar"; then
        missing+=("$p")
    fi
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
