# The picture worker's decoders and zbar: lumotra_worker_codecs, an INTERFACE target with their
# headers and libraries, and lumotra_link_worker_runtime(<target>), which links the C and C++
# runtime into a worker program.
#
# Linux: Debian's shared libraries, found by pkg-config (giflib has no .pc file).
# Windows: the static archives the dependency build (scripts/windows/deps.sh) leaves in
# <prefix>/static/lib, named by their full paths: a worker that loads nothing but system DLLs
# needs nothing beside it, and mingw's ld would take an import library (libz.dll.a) for "-lz".
# zbar's archive carries the program's iconv (win_iconv).
add_library(lumotra_worker_codecs INTERFACE)
if(WIN32)
    # Dependents first: zbar, the WebP demuxer before the decoder, libpng before zlib.
    set(lumotra_codec_archives zbar webpdemux webp png16 z jpeg gif)
    foreach(name IN LISTS lumotra_codec_archives)
        find_library(LUMOTRA_STATIC_${name} NAMES lib${name}.a PATHS ${CMAKE_PREFIX_PATH}
                     PATH_SUFFIXES static/lib NO_DEFAULT_PATH REQUIRED)
        target_link_libraries(lumotra_worker_codecs INTERFACE ${LUMOTRA_STATIC_${name}})
    endforeach()
    find_path(LUMOTRA_CODECS_INCLUDE_DIR NAMES gif_lib.h jpeglib.h PATHS ${CMAKE_PREFIX_PATH}
              PATH_SUFFIXES include NO_DEFAULT_PATH REQUIRED)
    find_path(LUMOTRA_STB_INCLUDE_DIR NAMES stb_image.h PATHS ${CMAKE_PREFIX_PATH}
              PATH_SUFFIXES include/stb NO_DEFAULT_PATH REQUIRED)
    # The iconv zbar's archive carries, which the worker's warm-up opens too.
    find_path(LUMOTRA_ICONV_INCLUDE_DIR NAMES iconv.h PATHS ${CMAKE_PREFIX_PATH}
              PATH_SUFFIXES include/lumotra_iconv NO_DEFAULT_PATH REQUIRED)
    target_include_directories(lumotra_worker_codecs SYSTEM INTERFACE ${LUMOTRA_ICONV_INCLUDE_DIR})
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(WORKER_CODECS REQUIRED IMPORTED_TARGET
                      zbar libwebpdemux libwebp libpng16 libjpeg zlib)
    find_library(LUMOTRA_GIF_LIBRARY NAMES gif REQUIRED)
    find_path(LUMOTRA_CODECS_INCLUDE_DIR NAMES gif_lib.h REQUIRED)
    find_path(LUMOTRA_STB_INCLUDE_DIR NAMES stb_image.h PATH_SUFFIXES stb REQUIRED)
    target_link_libraries(lumotra_worker_codecs INTERFACE PkgConfig::WORKER_CODECS
                          ${LUMOTRA_GIF_LIBRARY})
endif()
# stb_image.h as <stb_image.h>; as <stb/stb_image.h> through the folder above it.
target_include_directories(lumotra_worker_codecs SYSTEM INTERFACE ${LUMOTRA_CODECS_INCLUDE_DIR}
                           ${LUMOTRA_STB_INCLUDE_DIR})

# Windows: the mingw runtime inside the worker (libstdc++, libgcc, winpthreads, and libssp, which
# the stack protector and _FORTIFY_SOURCE call), so that the worker imports system DLLs alone.
# Elsewhere the runtime is the system's.
function(lumotra_link_worker_runtime target)
    if(WIN32 AND NOT MSVC)
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
endfunction()
