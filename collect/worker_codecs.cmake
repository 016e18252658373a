# What the picture worker decodes and scans with: libjpeg-turbo, libwebp, libpng, giflib,
# stb_image's BMP reader and zbar, each as the system's distribution builds them.
#   lumotra_worker_codecs            the libraries, for what reads pictures
#   lumotra_link_worker_runtime(T)   how the worker executable T links its runtime
pkg_check_modules(WORKER_PNG REQUIRED IMPORTED_TARGET libpng16)
find_path(WORKER_GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(WORKER_GIF_LIBRARY NAMES gif REQUIRED)
find_path(WORKER_STB_INCLUDE_DIR stb/stb_image.h REQUIRED)

add_library(lumotra_worker_codecs INTERFACE)
target_include_directories(lumotra_worker_codecs SYSTEM INTERFACE
    ${WORKER_GIF_INCLUDE_DIR} ${WORKER_STB_INCLUDE_DIR})
target_link_libraries(lumotra_worker_codecs INTERFACE
    PkgConfig::ZBAR PkgConfig::LIBJPEG PkgConfig::WEBP PkgConfig::WORKER_PNG
    ${WORKER_GIF_LIBRARY})

# On Linux the worker links the distribution's shared libraries, as the package depends on.
function(lumotra_link_worker_runtime target)
endfunction()
