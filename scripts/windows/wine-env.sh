# The Wine environment the Windows programs run in here (sourced after env.sh).
export WINEPREFIX=${WINEPREFIX:-$cache/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installers
wine_path() { winepath -w "$1" 2>/dev/null; }
# Ends any wineserver of this prefix and waits for it: one left from an earlier run keeps its
# desktop on a display that may be gone, and then no window can be made.
wine_fresh_server() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
wine_setup() {
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
        echo "== setting up the Wine prefix $WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
    # Qt under Wine: fonts with Chinese glyphs, from the host.
    fontdir=$cache/fonts
    mkdir -p "$fontdir"
    for f in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
             /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
        [ -e "$f" ] && ln -sf "$f" "$fontdir/"
    done
    local winfonts="$WINEPREFIX/drive_c/windows/Fonts"
    mkdir -p "$winfonts"
    for f in "$fontdir"/*; do cp -n "$(readlink -f "$f")" "$winfonts/" 2>/dev/null || true; done
    export QT_QPA_FONTDIR=$(wine_path "$fontdir")
}
# The Windows programs of a build find their DLLs in the prefix and the mingw runtime, and
# Qt its plugins in the prefix.
wine_find_dlls() {
    local dirs=() d
    for d in "$prefix/bin" "$prefix/lib" $(mingw_runtime_dirs); do dirs+=("$(wine_path "$d")"); done
    export WINEPATH=$(IFS=';'; echo "${dirs[*]}")
    export QT_PLUGIN_PATH=$(wine_path "$prefix/plugins")
}
