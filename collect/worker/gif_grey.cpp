#include "gif_grey.h"

#include "grey_on_white.h"
#include "picture_bounds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <string>
#include <vector>

namespace lumotra {

namespace {

struct Source {
    std::string_view bytes;
    std::size_t at = 0;
};

int read_source(GifFileType* gif, GifByteType* out, int wanted) {
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t left = source->bytes.size() - source->at;
    const std::size_t take = std::min(left, static_cast<std::size_t>(std::max(wanted, 0)));
    std::memcpy(out, source->bytes.data() + source->at, take);
    source->at += take;
    return static_cast<int>(take);
}

struct Gif_closer {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using Gif_file = std::unique_ptr<GifFileType, Gif_closer>;

// The rows of an interlaced image in the order they arrive: every 8th from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
std::vector<int> row_order(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    constexpr int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            rows.push_back(y);
    return rows;
}

// Reads the extensions before the first image, keeping the transparent index the last
// graphic control block names; false when the file ends or breaks first.
bool to_first_image(GifFileType* gif, int& transparent) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            return DGifGetImageDesc(gif) != GIF_ERROR;
        if (type != EXTENSION_RECORD_TYPE)
            return false;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) != GIF_ERROR)
                transparent = control.TransparentColor;
        }
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
    }
}

// The image's data blocks from `at` on, when a file cut short ends them: the block it ends
// inside shortened to the bytes that arrived, and a block terminator after it. giflib drops a
// block it cannot read whole, and with it every row the part that arrived holds, and reads past
// the last row for the terminator. Empty when the blocks end as they should.
std::string closed_blocks(std::string_view bytes, std::size_t at) {
    std::size_t block = at;
    while (block < bytes.size() && bytes[block] != 0) {
        const std::size_t next = block + 1 + static_cast<unsigned char>(bytes[block]);
        if (next > bytes.size())
            break;
        block = next;
    }
    if (block < bytes.size() && bytes[block] == 0)
        return {};
    std::string out(bytes.substr(at));
    if (block < bytes.size())
        out[block - at] = static_cast<char>(bytes.size() - block - 1);
    out.push_back('\0');
    return out;
}

} // namespace

std::optional<Grey_picture> decode_gif_grey(std::string_view bytes, Kept_buffer& grey) {
    Source source{bytes};
    int error = 0;
    const Gif_file gif(DGifOpen(&source, read_source, &error));
    if (!gif)
        return std::nullopt;
    int transparent = NO_TRANSPARENT_COLOR;
    if (!to_first_image(gif.get(), transparent))
        return std::nullopt;
    // giflib has read the image's descriptor, colours and code size, and no byte further.
    const std::string closed = closed_blocks(bytes, source.at);
    if (!closed.empty())
        source = Source{closed};
    const GifImageDesc& image = gif->Image;
    const std::int64_t right = std::int64_t{image.Left} + image.Width;
    const std::int64_t bottom = std::int64_t{image.Top} + image.Height;
    const std::int64_t width = std::max<std::int64_t>(gif->SWidth, right);
    const std::int64_t height = std::max<std::int64_t>(gif->SHeight, bottom);
    if (image.Left < 0 || image.Top < 0 || image.Width <= 0 || image.Height <= 0 ||
        !pixels_within_bounds(width, height, static_cast<std::int64_t>(bytes.size())))
        return std::nullopt;
    unsigned char* pixels = grey.at_least(static_cast<std::size_t>(width * height));
    if (!pixels)
        return std::nullopt;
    std::memset(pixels, 255, static_cast<std::size_t>(width * height));

    // Each index's grey; white for the transparent one and for those past the table.
    std::array<unsigned char, 256> grey_of;
    grey_of.fill(255);
    if (const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap)
        for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
            grey_of[static_cast<std::size_t>(i)] =
                grey_on_white(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255);
    if (transparent >= 0 && transparent < 256)
        grey_of[static_cast<std::size_t>(transparent)] = 255;

    std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
    for (const int y : row_order(image.Height, image.Interlace)) {
        if (DGifGetLine(gif.get(), line.data(), image.Width) == GIF_ERROR)
            break; // cut short: the rows that arrived
        unsigned char* out =
            pixels + static_cast<std::size_t>(image.Top + y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(image.Left);
        for (int x = 0; x < image.Width; ++x)
            out[x] = grey_of[line[static_cast<std::size_t>(x)]];
    }
    return Grey_picture{static_cast<int>(width), static_cast<int>(height), pixels};
}

} // namespace lumotra
