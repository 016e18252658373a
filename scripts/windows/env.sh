# Shared settings of the Windows scripts (sourced).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${LUMOTRA_WIN64_DEPS:-$HOME/.cache/lumotra/win64-deps}
prefix=$cache/prefix
triple=x86_64-w64-mingw32
host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake
# What the cross builds find their packages by. Only the commands that cross-build see these:
# a native configure that saw them would take the Windows OpenSSL and cpp-httplib of the
# prefix and fail to link.
win64_env=(LUMOTRA_WIN64_PREFIX="$prefix" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=)
# cmake for a cross build: configuring, and building (which may configure again).
win64_cmake() { env "${win64_env[@]}" cmake "$@"; }
# The mingw runtime DLLs (libstdc++, libgcc, winpthread, ssp) for the posix thread model.
mingw_runtime_dirs() {
    dirname "$($triple-g++-posix -print-file-name=libstdc++-6.dll)"
    dirname "$($triple-g++-posix -print-file-name=libgcc_s_seh-1.dll)"
    echo /usr/$triple/lib
}
# zlib statically, as the picture worker links it: a program that links the worker's decoders
# (the tests) must not take zlib's functions from zlib1.dll too. zlib1.dll stays for Qt and curl.
configure_win64() { # build dir, then extra CMake arguments
    local dir=$1
    shift
    win64_cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/mingw64-toolchain.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" -DICU_ROOT="$prefix" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DCMAKE_BUILD_TYPE=Release \
        -DZLIB_LIBRARY="$prefix/static/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" "$@"
}
# The time every build output carries: the commit's, or the newest changelog entry's outside git.
source_date_epoch() {
    git -C "$root" log -1 --format=%ct 2>/dev/null ||
        dpkg-parsechangelog -l "$root/packaging/deb/changelog" -STimestamp
}
# The Windows test build, as the suite runs it (a Release build whose tests Wine runs); sets
# win_build.
configure_win64_tests() {
    win_build=${LUMOTRA_WIN64_TEST_BUILD:-$root/build-win64-tests}
    configure_win64 "$win_build" -DLUMOTRA_BUILD_TESTS=ON \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$here/wine-test.sh"
}
# The benchmark targets named, in both builds: the Linux one as bench/run_all.sh makes it
# (build-bench/), and the Windows test build (win_build).
build_benches_both() {
    bash "$root/scripts/install-deps.sh" --tests
    bash "$root/scripts/configure-native.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release \
        -DLUMOTRA_BUILD_TESTS=ON >/dev/null
    cmake --build "$root/build-bench" -j"${JOBS:-2}" --target "$@"
    bash "$here/deps.sh" --tests
    configure_win64_tests >/dev/null
    win64_cmake --build "$win_build" -j"${JOBS:-2}" --target "$@"
}
# Copies into folder $1 every DLL that its programs and DLLs name, found in the prefix or the
# mingw runtime, recursively (what neither holds is a system DLL).
copy_dll_closure() {
    local stage=$1 search=("$prefix/bin" "$prefix/lib" $(mingw_runtime_dirs)) changed=1 dll d
    while [ "$changed" = 1 ]; do
        changed=0
        while IFS= read -r dll; do
            [ -e "$stage/$dll" ] && continue
            for d in "${search[@]}"; do
                if [ -e "$d/$dll" ]; then
                    cp "$d/$dll" "$stage/"
                    changed=1
                    break
                fi
            done
        done < <(find "$stage" -name '*.exe' -o -name '*.dll' | xargs -d '\n' $triple-objdump -p |
                 sed -n 's/^\s*DLL Name: //p' | sort -u)
    done
}
# Writes the zip $1 of folder $2 (holding the one folder $3) as every package of the project
# is written: entries sorted by name, one mode and one time for all, names in UTF-8, the deflate
# streams made again by zopfli (about 4 % smaller, read by every unzip).
reproducible_zip() {
    local zip=$1 parent=$2 name=$3
    find "$parent/$name" -type d -exec chmod 755 {} +
    find "$parent/$name" -type f -exec chmod 644 {} +
    find "$parent/$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    rm -f "$zip"
    python3 "$here/make_zip.py" "$zip" "$parent" "$name"
    advzip -q -z -3 "$zip"
}
