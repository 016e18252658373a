#include "jpeg_grey.h"

#include "grey_on_white.h"
#include "picture_bounds.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h wants FILE
#include <jpeglib.h>

namespace lumotra {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// here. Warnings (corrupt data libjpeg can step over) and traces go nowhere.
struct Jump_on_error {
    jpeg_error_mgr manager{};
    std::jmp_buf back{};
};

[[noreturn]] void jump_back(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Jump_on_error*>(info->err)->back, 1);
}

void say_nothing(j_common_ptr, int) {}

// Called as libjpeg reads the input. Each scan of a progressive file goes over the whole
// picture again, so a file of many tiny scans costs seconds in a few kilobytes.
void stop_after_many_scans(j_common_ptr info) {
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (decoder->input_scan_number > picture_bounds::max_jpeg_scans)
        jump_back(info);
}

// CMYK is taken as Adobe writes it (inverted), and greyed through the colours it makes.
void grey_from_cmyk(const unsigned char* cmyk, unsigned char* grey, std::int64_t width) {
    for (std::int64_t x = 0; x < width; ++x, cmyk += 4) {
        const int k = cmyk[3];
        grey[x] = static_cast<unsigned char>(
            luma(k * cmyk[0] / 255, k * cmyk[1] / 255, k * cmyk[2] / 255));
    }
}

// The decoder with its error handling; destroyed on every way out.
struct Decoder {
    jpeg_decompress_struct info{};
    Jump_on_error errors;
    jpeg_progress_mgr progress{};
    Decoder() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jump_back;
        errors.manager.emit_message = say_nothing;
        progress.progress_monitor = stop_after_many_scans;
    }
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

// The decode proper, apart so that no object with a destructor lives between setjmp and a
// jump back to it. False on a fatal error or a picture out of bounds.
bool decode(Decoder& d, std::string_view bytes, Kept_buffer& memory, Grey_picture& out) {
    if (setjmp(d.errors.back))
        return false;
    jpeg_create_decompress(&d.info);
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK)
        return false;
    const std::int64_t width = d.info.image_width, height = d.info.image_height;
    if (!pixels_within_bounds(width, height, static_cast<std::int64_t>(bytes.size())))
        return false;
    const auto grey_size = static_cast<std::size_t>(width * height);
    // What libjpeg takes on its own, a progressive file's coefficients above all, comes out of
    // what the check may use; it fails rather than go past.
    d.info.mem->max_memory_to_use = static_cast<long>(picture_bounds::max_memory - grey_size);
    // libjpeg greys YCbCr, RGB and grey pictures itself; CMYK ones come as they are.
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
    const int components = cmyk ? 4 : 1;
    unsigned char* pixels = memory.at_least(grey_size);
    if (!pixels)
        return false;
    if (!jpeg_start_decompress(&d.info) || d.info.output_components != components ||
        d.info.output_width != width || d.info.output_height != height)
        return false;
    JSAMPARRAY cmyk_row =
        cmyk ? (*d.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
                                           static_cast<JDIMENSION>(width * 4), 1)
             : nullptr;
    while (d.info.output_scanline < d.info.output_height) {
        unsigned char* grey = pixels + static_cast<std::size_t>(d.info.output_scanline) * width;
        JSAMPROW row = cmyk ? cmyk_row[0] : grey;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1)
            return false; // only a suspending source returns no row, and this one never does
        if (cmyk)
            grey_from_cmyk(row, grey, width);
    }
    jpeg_finish_decompress(&d.info);
    out = Grey_picture{static_cast<int>(width), static_cast<int>(height), pixels};
    return true;
}

} // namespace

std::optional<Grey_picture> decode_jpeg_grey(std::string_view bytes, Kept_buffer& memory) {
    Decoder decoder;
    Grey_picture picture;
    if (!decode(decoder, bytes, memory, picture))
        return std::nullopt;
    return picture;
}

} // namespace lumotra
