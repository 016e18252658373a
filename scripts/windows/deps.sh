#!/usr/bin/env bash
# Cross-builds the Windows dependencies from Debian source packages into a prefix outside the
# repository, and reuses what is there. Each dependency is keyed by its source version and by
# the text of its build step, so changing one step rebuilds only that dependency.
#   bash scripts/windows/deps.sh [--tests]
# The prefix: $LUMOTRA_WIN64_DEPS (default ~/.cache/lumotra/win64-deps).
set -euo pipefail
if [ -z "${LUMOTRA_DEPS_SELF:-}" ]; then
    # Run from a copy: editing this file while a long build runs must not change it midway.
    self_copy=$(mktemp)
    cp "$0" "$self_copy"
    LUMOTRA_DEPS_SELF=$(cd "$(dirname "$0")" && pwd) exec bash "$self_copy" "$@"
fi
rm -f "$0"
source "$LUMOTRA_DEPS_SELF/env.sh"
export "${win64_env[@]}" # this process builds nothing but the Windows dependencies
with_tests=
[ "${1:-}" = --tests ] && with_tests=1

sources=$cache/sources
work=$cache/work
mkdir -p "$prefix" "$sources" "$work" "$prefix/.stamps"
toolchain=$here/mingw64-toolchain.cmake
jobs=${JOBS:-2}

bash "$here/install-host-packages.sh"

# --- sources ------------------------------------------------------------------------------------
ensure_deb_src() {
    local list=/etc/apt/sources.list.d/lumotra-src.sources
    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        [ "$(id -u)" -eq 0 ] || { echo "Add a deb-src entry for Debian's archive (as root)." >&2; exit 1; }
        cat >"$list" <<'EOS'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOS
        apt-get update -qq
    fi
}

# Unpacks Debian source package $1 (from the main suite: the security archive's diffs are not
# always there) into $work/$1 and prints its directory.
unpack() {
    local pkg=$1 dsc
    dsc=$(ls "$sources"/${pkg}_*.dsc 2>/dev/null | head -n1 || true)
    if [ -z "$dsc" ]; then
        ensure_deb_src
        (cd "$sources" && { apt-get source --download-only -qq "$pkg/bookworm" >/dev/null 2>&1 ||
                            apt-get source --download-only -qq "$pkg" >/dev/null 2>&1 || true; })
        dsc=$(ls "$sources"/${pkg}_*.dsc 2>/dev/null | head -n1 || true)
    fi
    [ -n "$dsc" ] || { echo "cannot fetch the source package $pkg" >&2; exit 1; }
    rm -rf "$work/$pkg"
    if ! dpkg-source --no-check -x "$dsc" "$work/$pkg" >/dev/null 2>&1; then
        # The Debian diff is missing: take the upstream tarball as it is.
        rm -rf "$work/$pkg"
        mkdir -p "$work/$pkg"
        tar -xf "$(ls "$sources"/${pkg}_*.orig.tar.* | grep -v '\.asc$' | head -n1)" \
            -C "$work/$pkg" --strip-components=1
    fi
    echo "$work/$pkg"
}

version_of() {
    basename "$(ls "$sources"/${1}_*.dsc 2>/dev/null | head -n1)" .dsc 2>/dev/null || echo "$1"
}

# Runs build_$1 unless the stamp for this source version and this step's text is present.
step() {
    local name=$1 pkg=$2 key
    if [ -z "$(ls "$sources"/${pkg}_*.dsc 2>/dev/null)" ]; then
        ensure_deb_src
        (cd "$sources" && { apt-get source --download-only -qq "$pkg/bookworm" >/dev/null 2>&1 ||
                            apt-get source --download-only -qq "$pkg" >/dev/null 2>&1 || true; })
    fi
    key=$( { version_of "$pkg"; declare -f "build_$name"; cat "$toolchain"; [ "$name" != zbar ] || cat "$root/collect/win_iconv/iconv.h"; } | sha256sum | cut -c1-16)
    if [ -e "$prefix/.stamps/$name-$key" ]; then
        echo "== $name: cached ($key)"
        return
    fi
    echo "== $name: building ($(version_of "$pkg"))"
    local t0=$SECONDS
    rm -f "$prefix/.stamps/$name-"*
    "build_$name" "$(unpack "$pkg")" > "$work/$name.log" 2>&1 ||
        { echo "!! $name failed; last lines of $work/$name.log:" >&2; tail -n 40 "$work/$name.log" >&2; exit 1; }
    touch "$prefix/.stamps/$name-$key"
    echo "== $name: done in $((SECONDS - t0)) s"
}

cmake_cross() {
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@"
}

# --- the dependencies ---------------------------------------------------------------------------
build_pcre2() {
    cd "$1"
    cmake_cross -S . -B _build -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=OFF \
        -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
        -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_UNICODE=ON
    cmake --build _build -j"$jobs"
    cmake --install _build
}

build_jpeg() {
    cd "$1"
    cmake_cross -S . -B _build -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
        -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON
    cmake --build _build -j"$jobs"
    cmake --install _build
}

build_curl() {
    cd "$1"
    cmake_cross -S . -B _build -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=ON \
        -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include \
        -DUSE_WIN32_IDN=ON -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON
    cmake --build _build -j"$jobs"
    cmake --install _build
}

# zbar converts QR text with iconv; the program brings its own over Windows code pages, so
# zbar is built against that header and the functions are resolved when the program links.
build_zbar() {
    cd "$1"
    mkdir -p "$prefix/include/lumotra_iconv"
    cp "$root/collect/win_iconv/iconv.h" "$prefix/include/lumotra_iconv/iconv.h"
    autoreconf -fi
    ./configure --host=$triple --prefix="$prefix" --enable-static --disable-shared \
        --disable-video --disable-pthread --disable-doc --disable-nls --without-x \
        --without-xshm --without-xv --without-jpeg --without-imagemagick \
        --without-graphicsmagick --without-gtk --without-qt --without-python --without-java \
        --without-dbus --without-directshow \
        CPPFLAGS="-I$prefix/include/lumotra_iconv -D_FORTIFY_SOURCE=2" \
        CFLAGS="-O2 -fstack-protector-strong" LDFLAGS="-fstack-protector-strong" \
        am_cv_func_iconv=yes am_cv_lib_iconv=no am_cv_proto_iconv_arg1="" \
        am_cv_proto_iconv="extern size_t iconv (iconv_t cd, char * *inbuf, size_t *inbytesleft, char * *outbuf, size_t *outbytesleft);"
    # The library alone: no tools, examples or bindings.
    make -j"$jobs" zbar/libzbar.la
    install -d "$prefix/lib/pkgconfig" "$prefix/include"
    cp zbar/.libs/libzbar.a "$prefix/lib/"
    install -d "$prefix/include/zbar"
    cp include/zbar.h "$prefix/include/"
    cp include/zbar/*.h "$prefix/include/zbar/" # zbar.h includes them for C++
    # Static users need the converter's symbols, which the program itself provides.
    printf 'prefix=%s\nName: zbar\nDescription: bar code reader\nVersion: 0.23.92\nLibs: -L${prefix}/lib -lzbar\nCflags: -I${prefix}/include\n' \
        "$prefix" > "$prefix/lib/pkgconfig/zbar.pc"
}

# ICU: a native build for its tools, then the Windows libraries. The data keeps only the
# converters, which is all the program uses.
build_icu() {
    local src=$1/source native=$1/_native cross=$1/_cross
    mkdir -p "$native" "$cross"
    (cd "$native" && "$src/configure" --disable-tests --disable-samples --disable-extras \
        --disable-icuio --disable-layoutex && make -j"$jobs")
    local dat=$src/data/in/icudt72l.dat
    LD_LIBRARY_PATH=$native/lib "$native/bin/icupkg" -l "$dat" |
        grep -v -E '\.cnv$|^cnvalias\.icu$' > "$1/_remove.txt"
    # icupkg names the items after the output file, which must keep the package's name.
    mkdir -p "$1/_small"
    LD_LIBRARY_PATH=$native/lib "$native/bin/icupkg" -r "$1/_remove.txt" "$dat" \
        "$1/_small/icudt72l.dat"
    cp "$1/_small/icudt72l.dat" "$dat"
    # Hardened as the toolchain file hardens the CMake builds.
    (cd "$cross" && CPPFLAGS="-D_FORTIFY_SOURCE=2" CFLAGS="-O2 -fstack-protector-strong" \
        CXXFLAGS="-O2 -fstack-protector-strong" \
        LDFLAGS="-fstack-protector-strong -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat" \
        "$src/configure" --host=$triple --prefix="$prefix" \
        --with-cross-build="$native" --with-data-packaging=library --disable-tests \
        --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools &&
     make -j"$jobs" && make install)
}

build_qtbase() {
    cd "$1"
    # Qt 6.4's windows plugin wants the DirectWrite font database whenever directwrite3 is on,
    # but Gui builds it only with direct2d: direct2d and directwrite3 go off together.
    cmake_cross -S . -B _build -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
        -DQt6HostInfo_DIR="$host_cmake/Qt6HostInfo" -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_opengl=OFF \
        -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF \
        -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF -DFEATURE_icu=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON \
        -DFEATURE_png=ON -DFEATURE_jpeg=ON -DFEATURE_gif=ON -DFEATURE_pkg_config=OFF
    cmake --build _build -j"$jobs"
    cmake --install _build
}

build_qtimageformats() {
    cd "$1"
    cmake -G Ninja -S . -B _build -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DFEATURE_webp=ON -DFEATURE_system_webp=OFF -DFEATURE_tiff=OFF -DFEATURE_jasper=OFF \
        -DFEATURE_mng=OFF -DFEATURE_wbmp=OFF -DFEATURE_icns=OFF -DFEATURE_tga=OFF \
        -DFEATURE_macheif=OFF
    cmake --build _build -j"$jobs"
    cmake --install _build
}

# For the tests only: the loopback HTTPS server and its certificates.
build_openssl() {
    cd "$1"
    ./Configure mingw64 --cross-compile-prefix=$triple- --prefix="$prefix" --libdir=lib \
        shared no-tests
    make -j"$jobs" build_libs
    make install_dev install_runtime_libs
}

build_qrencode() {
    cd "$1"
    cmake_cross -S . -B _build -DBUILD_SHARED_LIBS=OFF -DWITH_TOOLS=OFF -DWITH_TESTS=OFF
    cmake --build _build -j"$jobs"
    cmake --install _build
    if [ ! -e "$prefix/lib/pkgconfig/libqrencode.pc" ]; then
        mkdir -p "$prefix/lib/pkgconfig"
        printf 'prefix=%s\nName: libqrencode\nDescription: QR encoder\nVersion: 4.1.1\nLibs: -L${prefix}/lib -lqrencode\nCflags: -I${prefix}/include\n' \
            "$prefix" > "$prefix/lib/pkgconfig/libqrencode.pc"
    fi
}

build_httplib() {
    cd "$1"
    install -d "$prefix/include" "$prefix/lib/pkgconfig"
    cp httplib.h "$prefix/include/httplib.h"
    # Header-only here, with TLS and gzip as Debian's build has them. zlib is left to its
    # users, who link the static one the engine links: "-lz" would name zlib1.dll's import
    # library, and a program must not take zlib's functions from both.
    printf 'prefix=%s\nName: cpp-httplib\nDescription: header-only HTTP server\nVersion: 0.11.4\nLibs: -L${prefix}/lib -lssl -lcrypto -lws2_32 -lcrypt32\nCflags: -I${prefix}/include -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT\n' \
        "$prefix" > "$prefix/lib/pkgconfig/cpp-httplib.pc"
}

step pcre2 pcre2
step jpeg libjpeg-turbo
step curl curl
step zbar zbar
step qtbase qt6-base
step icu icu
step qtimageformats qt6-imageformats
if [ -n "$with_tests" ]; then
    step openssl openssl
    step qrencode qrencode
    step httplib cpp-httplib
fi
echo "Windows dependencies ready in $prefix"
