# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")
# Only the mingw sysroot and the dependency prefix, never the host's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} $ENV{LUMOTRA_WIN64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Hardened as distributions build theirs: the stack protector (mingw's libssp) and fortified
# string and stdio calls, for the program and every dependency built with this file; and
# images marked for high-entropy ASLR and DEP (ld's defaults, named so they cannot be lost).
# The dependency cache is named alike in every path a compiler keeps (assertion texts, debug
# information), so two caches in different folders build the same bytes. PE time stamps come
# from SOURCE_DATE_EPOCH, which ld reads, as the build scripts set it.
set(lumotra_map "")
if(NOT "$ENV{LUMOTRA_WIN64_PREFIX}" STREQUAL "")
    get_filename_component(lumotra_deps_cache "$ENV{LUMOTRA_WIN64_PREFIX}" DIRECTORY)
    set(lumotra_map "-ffile-prefix-map=${lumotra_deps_cache}=/lumotra-deps")
endif()
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2 ${lumotra_map}")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2 ${lumotra_map}")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT
        "-fstack-protector-strong -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat")
endforeach()
