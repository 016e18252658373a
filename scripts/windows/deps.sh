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
# The same bytes from any cache folder, at any hour: the folder is named alike in every path
# the compilers keep (the toolchain file maps it the same way), and no locale or zone leaks in.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
map_flags="-ffile-prefix-map=$cache=/lumotra-deps"
harden_c="-O2 -fstack-protector-strong $map_flags"
harden_ld="-fstack-protector-strong -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat"
# One shared zlib, libpng, PCRE2 and libjpeg-turbo for Qt, curl and the program.
zlib_args=(-DZLIB_LIBRARY="$prefix/lib/libz.dll.a" -DZLIB_INCLUDE_DIR="$prefix/include")
# The picture worker links its decoders statically and loads no DLL but the system's: their
# archives lie apart, where "-lz" cannot find zlib1.dll's import library (ld takes libz.dll.a
# before libz.a).
static_lib=$prefix/static/lib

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

# The date of the source's newest Debian changelog entry; for a bare upstream tarball, its
# newest file.
source_epoch() {
    if [ -e "$1/debian/changelog" ]; then
        dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp
    else
        find "$1" -type f -printf '%T@\n' | sort -n | tail -n1 | cut -d. -f1
    fi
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
    key=$( { version_of "$pkg"; declare -f "build_$name"; cat "$toolchain"; [ "$name" != zbar ] || cat "$root"/collect/win_iconv/*; } | sha256sum | cut -c1-16)
    if [ -e "$prefix/.stamps/$name-$key" ]; then
        echo "== $name: cached ($key)"
        return
    fi
    echo "== $name: building ($(version_of "$pkg"))"
    local t0=$SECONDS
    rm -f "$prefix/.stamps/$name-"*
    local dir
    dir=$(unpack "$pkg")
    # Every time stamp the build writes (PE headers, resources, archives) is the source's own.
    # The step stops at its first failing command: outside a "||" list, so that -e holds in it.
    local status=0
    set +e
    (set -e; export SOURCE_DATE_EPOCH=$(source_epoch "$dir"); "build_$name" "$dir") > "$work/$name.log" 2>&1
    status=$?
    set -e
    if [ "$status" != 0 ]; then
        echo "!! $name failed; last lines of $work/$name.log:" >&2
        tail -n 40 "$work/$name.log" >&2
        exit 1
    fi
    touch "$prefix/.stamps/$name-$key"
    echo "== $name: done in $((SECONDS - t0)) s"
}

cmake_cross() {
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@"
}

# --- the dependencies ---------------------------------------------------------------------------
# zlib as zlib1.dll, the name every Windows program knows it by. Debian's source has no win32
# folder, so the DLL is linked here, exporting what zlib.map leaves public on Linux: every
# function but those it names local and those that begin with "_".
build_zlib() {
    cd "$1"
    mkdir -p _build
    local objects=() c
    for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
             inftrees trees uncompr zutil; do
        $triple-gcc-posix $harden_c -D_FORTIFY_SOURCE=2 -D_LARGEFILE64_SOURCE=1 -Wall \
            -c "$c.c" -o "_build/$c.o"
        objects+=("_build/$c.o")
    done
    sed -n '/local:/,/}/p' zlib.map | sed -n 's/^[ \t]*\([a-z][A-Za-z0-9_]*\);.*/\1/p' > _build/local.txt
    { echo "LIBRARY zlib1.dll"; echo EXPORTS
      $triple-nm -g --defined-only "${objects[@]}" | awk '$2 == "T" && $3 !~ /^_/ {print $3}' |
          grep -vxF -f _build/local.txt | sort -u | sed 's/^/    /'
    } > _build/zlib1.def
    $triple-gcc-posix -shared -o _build/zlib1.dll _build/zlib1.def "${objects[@]}" \
        -Wl,--out-implib,_build/libz.dll.a $harden_ld
    $triple-ar rcsD _build/libz.a "${objects[@]}"
    install -d "$prefix/bin" "$prefix/lib" "$prefix/include" "$static_lib"
    install -m644 _build/zlib1.dll "$prefix/bin/"
    install -m644 _build/libz.a "$static_lib/"
    install -m644 _build/libz.dll.a "$prefix/lib/"
    install -m644 zlib.h zconf.h "$prefix/include/"
}

# libpng16.dll for Qt; the picture worker's static libpng16.a, built apart so that nothing
# installed names it.
build_png() {
    cd "$1"
    cmake_cross -S . -B _build "${zlib_args[@]}" -DPNG_SHARED=ON -DPNG_STATIC=OFF \
        -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    cmake --build _build -j"$jobs"
    cmake --install _build
    cmake_cross -S . -B _static -DZLIB_LIBRARY="$static_lib/libz.a" \
        -DZLIB_INCLUDE_DIR="$prefix/include" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
        -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    cmake --build _static -j"$jobs" --target png_static
    install -d "$static_lib"
    install -m644 _static/libpng16.a "$static_lib/"
}

build_pcre2() {
    cd "$1"
    cmake_cross -S . -B _build -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=OFF \
        -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
        -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_UNICODE=ON
    cmake --build _build -j"$jobs"
    cmake --install _build
}

# libjpeg-62.dll for Qt's JPEG plugin, which the tests write pictures with; the picture worker
# links the static libjpeg.a.
build_jpeg() {
    cd "$1"
    # NASM stamps each object with the hour it was assembled unless told not to.
    cmake_cross -S . -B _build -DENABLE_SHARED=ON -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
        -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_FLAGS=--reproducible
    cmake --build _build -j"$jobs"
    cmake --install _build
    rm -f "$prefix/bin/libturbojpeg.dll" "$prefix/lib/libturbojpeg.dll.a"
    install -d "$static_lib"
    install -m644 _build/libjpeg.a "$static_lib/"
}

# giflib, for the picture worker alone, as a static library: the library sources its Makefile
# names, compiled with the flags of the other dependencies (the Makefile builds for the host).
build_gif() {
    cd "$1"
    local sources c objects=()
    sources=$(printf 'lumotra-sources:\n\t@echo $(SOURCES)\n' | make -s -f Makefile -f - lumotra-sources)
    mkdir -p _build
    for c in $sources; do
        $triple-gcc-posix -std=gnu99 $harden_c -D_FORTIFY_SOURCE=2 -Wall -c "$c" -o "_build/${c%.c}.o"
        objects+=("_build/${c%.c}.o")
    done
    $triple-ar rcsD _build/libgif.a "${objects[@]}"
    install -d "$static_lib" "$prefix/include"
    install -m644 _build/libgif.a "$static_lib/"
    install -m644 gif_lib.h "$prefix/include/"
}

# stb's image reader, a header the picture worker compiles for BMP alone; where Debian's
# libstb-dev puts it.
build_stb() {
    install -d "$prefix/include/stb"
    install -m644 "$1/stb_image.h" "$prefix/include/stb/"
}

build_curl() {
    cd "$1"
    cmake_cross -S . -B _build -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=ON \
        "${zlib_args[@]}" \
        -DUSE_WIN32_IDN=ON -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON
    cmake --build _build -j"$jobs"
    cmake --install _build
}

# zbar converts QR text with iconv; Windows has none, so zbar carries the program's own (over
# the Windows code pages), compiled here from the project's sources: in the picture worker's
# static libzbar.a, and in the DLL that the tests of that iconv link. libtool would not link
# those objects into a DLL, so the DLL is linked by hand from zbar's own objects, exporting
# what zbar's libtool rule exports.
build_zbar() {
    cd "$1"
    local iconv_src=$root/collect/win_iconv
    mkdir -p "$prefix/include/lumotra_iconv" _iconv
    cp "$iconv_src/iconv.h" "$prefix/include/lumotra_iconv/iconv.h"
    autoreconf -fi
    ./configure --host=$triple --prefix="$prefix" --enable-static --disable-shared \
        --disable-video --disable-pthread --disable-doc --disable-nls --without-x \
        --without-xshm --without-xv --without-jpeg --without-imagemagick \
        --without-graphicsmagick --without-gtk --without-qt --without-python --without-java \
        --without-dbus --without-directshow \
        CPPFLAGS="-I$prefix/include/lumotra_iconv -D_FORTIFY_SOURCE=2" \
        CFLAGS="$harden_c" LDFLAGS="-fstack-protector-strong" \
        am_cv_func_iconv=yes am_cv_lib_iconv=no am_cv_proto_iconv_arg1="" \
        am_cv_proto_iconv="extern size_t iconv (iconv_t cd, char * *inbuf, size_t *inbytesleft, char * *outbuf, size_t *outbytesleft);"
    # The library alone: no tools, examples or bindings.
    make -j"$jobs" zbar/libzbar.la
    local c
    for c in win_iconv iso8859_tables; do
        $triple-g++-posix -std=c++20 $harden_c -ffile-prefix-map="$root"=/lumotra -D_FORTIFY_SOURCE=2 \
            -I"$iconv_src" -c "$iconv_src/$c.cpp" -o "_iconv/$c.o"
    done
    { echo "LIBRARY libzbar-0.dll"; echo EXPORTS
      $triple-nm -g --defined-only zbar/.libs/libzbar.a |
          awk '$2 == "T" && $3 ~ /^(zbar|_zbar.*_error)_/ {print "    " $3}' | sort -u
    } > _iconv/libzbar.def
    $triple-g++-posix -shared -o _iconv/libzbar-0.dll _iconv/libzbar.def \
        -Wl,--whole-archive zbar/.libs/libzbar.a -Wl,--no-whole-archive \
        _iconv/win_iconv.o _iconv/iso8859_tables.o -lgdi32 -Wl,--out-implib,_iconv/libzbar.dll.a \
        $harden_ld
    install -d "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include/zbar"
    install -m644 _iconv/libzbar-0.dll "$prefix/bin/"
    install -m644 _iconv/libzbar.dll.a "$prefix/lib/"
    cp zbar/.libs/libzbar.a _iconv/libzbar.a
    $triple-ar rsD _iconv/libzbar.a _iconv/win_iconv.o _iconv/iso8859_tables.o
    install -d "$static_lib"
    install -m644 _iconv/libzbar.a "$static_lib/"
    cp include/zbar.h "$prefix/include/"
    cp include/zbar/*.h "$prefix/include/zbar/" # zbar.h includes them for C++
    printf 'prefix=%s\nName: zbar\nDescription: bar code reader\nVersion: 0.23.92\nLibs: -L${prefix}/lib -lzbar\nCflags: -I${prefix}/include\n' \
        "$prefix" > "$prefix/lib/pkgconfig/zbar.pc"
}

# ICU: a native build for its tools, then the Windows libraries. The program uses ICU's
# converters alone, so the data keeps only those and the Windows libraries leave out what
# ICU's own switches can: normalization (and with it break iteration, IDNA, collation and
# transliteration), services, formatting and regular expressions.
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
    local only_converters="-DUCONFIG_NO_NORMALIZATION=1 -DUCONFIG_NO_SERVICE=1 \
        -DUCONFIG_NO_FORMATTING=1 -DUCONFIG_NO_REGULAR_EXPRESSIONS=1 \
        -DUCONFIG_NO_FILTERED_BREAK_ITERATION=1"
    (cd "$cross" && CPPFLAGS="-D_FORTIFY_SOURCE=2 $only_converters" CFLAGS="$harden_c" CXXFLAGS="$harden_c" \
        LDFLAGS="$harden_ld" \
        "$src/configure" --host=$triple --prefix="$prefix" \
        --with-cross-build="$native" --with-data-packaging=library --disable-tests \
        --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools &&
     make -j"$jobs" && make install)
}

# HarfBuzz as its own DLL for Qt's text shaping, which shapes the addresses and titles of the
# site's pages in the log pane: Debian's source, in place of the copy inside Qt's tree.
build_harfbuzz() {
    cd "$1"
    cmake_cross -S . -B _build -DBUILD_SHARED_LIBS=ON -DHB_HAVE_FREETYPE=OFF -DHB_HAVE_GLIB=OFF \
        -DHB_HAVE_GOBJECT=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GRAPHITE2=OFF -DHB_HAVE_UNISCRIBE=OFF \
        -DHB_HAVE_GDI=OFF -DHB_HAVE_DIRECTWRITE=OFF -DHB_HAVE_INTROSPECTION=OFF \
        -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF -DHB_BUILD_TESTS=OFF
    cmake --build _build -j"$jobs"
    cmake --install _build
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
        -DFEATURE_system_zlib=ON -DFEATURE_system_png=ON -DFEATURE_system_jpeg=ON \
        -DFEATURE_system_pcre2=ON -DFEATURE_system_harfbuzz=ON "${zlib_args[@]}" \
        -DPNG_LIBRARY="$prefix/lib/libpng16.dll.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
        -DJPEG_LIBRARY="$prefix/lib/libjpeg.dll.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
        -DPCRE2_LIBRARY_RELEASE="$prefix/lib/libpcre2-16.dll.a" -DPCRE2_INCLUDE_DIRS="$prefix/include" \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON \
        -DFEATURE_png=ON -DFEATURE_jpeg=ON -DFEATURE_gif=ON -DFEATURE_pkg_config=OFF
    cmake --build _build -j"$jobs"
    cmake --install _build
}

# libwebp as DLLs (decoder, demuxer and muxer, which Qt's WebP plugin links), and the picture
# worker's static decoder and demuxer: Debian's source, patched as the security archive
# carries it, in place of the copy inside Qt's tree.
build_webp() {
    cd "$1"
    local tools=(-DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF
                 -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF
                 -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF)
    cmake_cross -S . -B _build -DBUILD_SHARED_LIBS=ON "${tools[@]}" -DWEBP_BUILD_LIBWEBPMUX=ON
    cmake --build _build -j"$jobs"
    cmake --install _build
    cmake_cross -S . -B _static -DBUILD_SHARED_LIBS=OFF "${tools[@]}" -DWEBP_BUILD_LIBWEBPMUX=OFF
    cmake --build _static -j"$jobs" --target webp webpdemux
    install -d "$static_lib"
    install -m644 _static/libwebp.a _static/libwebpdemux.a "$static_lib/"
    # The fix for CVE-2023-4863 must be in what was built.
    grep -q VP8LHuffmanTablesAllocate src/utils/huffman_utils.h
}

# libwebp's CMake package brings in Threads::Threads, which Qt's lookup then fails to make
# global: Qt finds the libraries by name instead.
build_qtimageformats() {
    cd "$1"
    cmake -G Ninja -S . -B _build -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${zlib_args[@]}" \
        -DFEATURE_webp=ON -DFEATURE_system_webp=ON -DCMAKE_DISABLE_FIND_PACKAGE_WebP=ON \
        -DFEATURE_tiff=OFF -DFEATURE_jasper=OFF \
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

step zlib zlib
step png libpng1.6
step pcre2 pcre2
step jpeg libjpeg-turbo
step gif giflib
step stb libstb
step curl curl
step zbar zbar
step harfbuzz harfbuzz
step qtbase qt6-base
step icu icu
step webp libwebp
step qtimageformats qt6-imageformats
if [ -n "$with_tests" ]; then
    step openssl openssl
    step qrencode qrencode
    step httplib cpp-httplib
fi
echo "Windows dependencies ready in $prefix"
