#include "warm_up.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h wants FILE
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <vector>
#include <webp/encode.h>

namespace lumotra {

namespace {

constexpr int side = 16;

std::string png_of_white() {
    const std::vector<unsigned char> grey(side * side, 255);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, grey.data(), 0, nullptr))
        return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, grey.data(), 0, nullptr))
        return {};
    bytes.resize(size);
    return bytes;
}

struct Jpeg_errors {
    jpeg_error_mgr manager{};
    std::jmp_buf back{};
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Jpeg_errors*>(info->err)->back, 1);
}

// Apart, so that no object with a destructor lives between setjmp and a jump back to it.
bool compress_white(jpeg_compress_struct& info, Jpeg_errors& errors, unsigned char** out,
                    unsigned long* size) {
    if (setjmp(errors.back))
        return false;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = side;
    info.image_height = side;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    unsigned char row[side];
    std::memset(row, 255, sizeof row);
    JSAMPROW rows[] = {row};
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    return true;
}

std::string jpeg_of_white() {
    jpeg_compress_struct info{};
    Jpeg_errors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_failed;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool made = compress_white(info, errors, &out, &size);
    jpeg_destroy_compress(&info);
    std::string bytes = made && out ? std::string(reinterpret_cast<char*>(out), size) : "";
    std::free(out);
    return bytes;
}

std::string webp_of_white() {
    const std::vector<std::uint8_t> rgba(side * side * 4, 255);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), side, side, side * 4, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

void put16(std::string& out, unsigned n) {
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8 & 0xFF));
}

void put32(std::string& out, unsigned n) {
    put16(out, n & 0xFFFF);
    put16(out, n >> 16);
}

// A white 24-bit BMP: its 14-byte file header, a 40-byte info header, rows of 48 bytes.
std::string bmp_of_white() {
    constexpr unsigned row = side * 3, pixels = row * side, offset = 14 + 40;
    std::string bytes = "BM";
    put32(bytes, offset + pixels);
    put32(bytes, 0);
    put32(bytes, offset);
    put32(bytes, 40);
    put32(bytes, side);
    put32(bytes, side);
    put16(bytes, 1);
    put16(bytes, 24);
    for (int i = 0; i < 6; ++i) // compression, size, resolutions and colour counts: none
        put32(bytes, 0);
    bytes.append(pixels, '\xFF');
    return bytes;
}

// A white 1 x 1 GIF.
const unsigned char tiny_gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01,
                                  0x00, 0x80, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00,
                                  0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                  0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// A character past ASCII in each set, so that its conversion table is read: 日 in Shift-JIS
// and Big5, é in the rest (in UTF-8 as UTF-8).
const char* sample_in(const char* set) {
    if (std::strcmp(set, "SJIS") == 0)
        return "\x93\xfa";
    if (std::strcmp(set, "BIG-5") == 0)
        return "\xa4\xe9";
    if (std::strcmp(set, "UTF-8") == 0)
        return "\xc3\xa9";
    if (std::strcmp(set, "CP437") == 0)
        return "\x82";
    return "\xe9";
}

} // namespace

int warm_up_decoders(Picture_reader& reader) {
    const std::string pictures[] = {
        png_of_white(), bmp_of_white(), jpeg_of_white(), webp_of_white(),
        std::string(reinterpret_cast<const char*>(tiny_gif), sizeof tiny_gif)};
    int read = 0;
    for (const std::string& picture : pictures) {
        if (const std::optional<Grey_picture> grey = reader.decode_grey(picture)) {
            scan_symbols(*grey);
            ++read;
        }
    }
    reader.release_large_buffers();
    return read;
}

int warm_up_conversions() {
    // Never closed: a conversion module no descriptor holds may be unloaded, and could not be
    // loaded again once the worker is confined.
    static std::vector<iconv_t> kept;
    int failed = 0;
    for (const char* set : zbar_character_sets) {
        const iconv_t cd = iconv_open("UTF-8", set);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            ++failed;
            continue;
        }
        char in[8];
        std::strncpy(in, sample_in(set), sizeof in - 1);
        in[sizeof in - 1] = '\0';
        char out[16];
        char* from = in;
        char* to = out;
        std::size_t from_left = std::strlen(in), to_left = sizeof out;
        if (iconv(cd, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1))
            ++failed;
        try {
            kept.push_back(cd);
        } catch (const std::bad_alloc&) {
            iconv_close(cd);
        }
    }
    return failed;
}

} // namespace lumotra
