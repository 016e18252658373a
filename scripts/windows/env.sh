# Shared settings of the Windows scripts (sourced).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${LUMOTRA_WIN64_DEPS:-$HOME/.cache/lumotra/win64-deps}
prefix=$cache/prefix
triple=x86_64-w64-mingw32
host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake
export LUMOTRA_WIN64_PREFIX=$prefix
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
# The mingw runtime DLLs (libstdc++, libgcc, winpthread) for the posix thread model.
mingw_runtime_dirs() {
    dirname "$($triple-g++-posix -print-file-name=libstdc++-6.dll)"
    dirname "$($triple-g++-posix -print-file-name=libgcc_s_seh-1.dll)"
    echo /usr/$triple/lib
}
configure_win64() { # build dir, then extra CMake arguments
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/mingw64-toolchain.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" -DICU_ROOT="$prefix" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DCMAKE_BUILD_TYPE=Release \
        -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include" "$@"
}
