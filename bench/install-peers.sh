#!/usr/bin/env bash
# Installs the peers the picture benchmark compares with (zbarimg, Pillow+pyzbar) when they
# are missing. As root it runs apt-get; otherwise it prints the exact command and stops.
set -euo pipefail
peers=()
command -v zbarimg >/dev/null || peers+=(zbar-tools)
/usr/bin/python3 -c "import PIL, pyzbar" 2>/dev/null || peers+=(python3-pil python3-pyzbar)
if [ ${#peers[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "Run as root: apt-get install -y ${peers[*]}" >&2; exit 1; }
    apt-get install -y --no-install-recommends "${peers[@]}"
fi
