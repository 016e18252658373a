#include "picture_scan.h"

#include "bmp_grey.h"
#include "gif_grey.h"
#include "jpeg_grey.h"
#include "picture_bounds.h"
#include "picture_format.h"
#include "png_grey.h"
#include "webp_grey.h"

#include <cstdint>
#include <new>
#include <zbar.h>

namespace lumotra {

// In C++ the zbar C interface lives in namespace zbar.
using namespace zbar;

namespace {

// The most any picture costs: a 16-bit RGBA PNG's rows as libpng keeps them (8 bytes a
// pixel), its colours (4) and the grey copy (1); other formats and JPEG's coefficients take
// less.
static_assert(picture_bounds::max_pixels * 13 <=
              static_cast<std::int64_t>(picture_bounds::max_memory));

struct Scanner_deleter {
    void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct Image_deleter {
    void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

} // namespace

unsigned char* Kept_buffer::at_least(std::size_t size) {
    if (size > size_) {
        data_.reset(); // the old block goes first, so that the two never coexist
        size_ = 0;
        data_.reset(new (std::nothrow) unsigned char[size]);
        if (!data_)
            return nullptr;
        size_ = size;
    }
    return data_.get();
}

void Kept_buffer::release_over(std::size_t limit) {
    if (size_ > limit) {
        data_.reset();
        size_ = 0;
    }
}

Picture_reader::Picture_reader() = default;

Picture_reader::~Picture_reader() = default;

void Picture_reader::release_large_buffers() {
    grey_.release_over(kept_buffer_limit);
    colour_.release_over(kept_buffer_limit);
}

std::optional<Grey_picture> Picture_reader::decode_grey(std::string_view bytes) {
    switch (picture_format_of(bytes)) {
    case Picture_format::none:
        return std::nullopt;
    case Picture_format::jpeg:
        return decode_jpeg_grey(bytes, grey_);
    case Picture_format::png:
        return decode_png_grey(bytes, colour_, grey_);
    case Picture_format::gif:
        return decode_gif_grey(bytes, grey_);
    case Picture_format::webp:
        return decode_webp_grey(bytes, colour_, grey_);
    case Picture_format::bmp:
        return decode_bmp_grey(bytes, colour_, grey_);
    }
    return std::nullopt;
}

std::vector<std::string> scan_symbols(const Grey_picture& picture) {
    std::vector<std::string> out;
    if (picture.width <= 0 || picture.height <= 0 || !picture.pixels)
        return out;
    std::unique_ptr<zbar_image_scanner_t, Scanner_deleter> scanner(zbar_image_scanner_create());
    std::unique_ptr<zbar_image_t, Image_deleter> image(zbar_image_create());
    if (!scanner || !image)
        return out;
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(picture.width),
                        static_cast<unsigned>(picture.height));
    // zbar only reads the data; no cleanup handler since the reader owns it.
    zbar_image_set_data(image.get(), picture.pixels,
                        static_cast<unsigned long>(picture.width) *
                            static_cast<unsigned long>(picture.height),
                        nullptr);
    if (zbar_scan_image(scanner.get(), image.get()) < 0)
        return out;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol;
         symbol = zbar_symbol_next(symbol))
        out.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    return out;
}

} // namespace lumotra
