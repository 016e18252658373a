#include "webp_grey.h"

#include "grey_on_white.h"
#include "picture_bounds.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <webp/decode.h>
#include <webp/demux.h>

namespace lumotra {

namespace {

struct Demuxer_deleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct Animation_deleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Rows of BGRA, as libwebp writes them.
void grey_from_bgra(const std::uint8_t* bgra, std::size_t stride, int width, int height, bool alpha,
                    unsigned char* out) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = bgra + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 4)
            *out++ = grey_on_white(p[2], p[1], p[0], alpha ? p[3] : 255);
    }
}

unsigned char* grey_memory(Kept_buffer& grey, int width, int height) {
    return grey.at_least(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

// The first frame as the container names it, decoded whole or not at all.
std::optional<Grey_picture> still(const WebPData& data, bool alpha, Kept_buffer& colour,
                                  Kept_buffer& grey) {
    const std::unique_ptr<WebPDemuxer, Demuxer_deleter> demuxer(WebPDemux(&data));
    if (!demuxer)
        return std::nullopt;
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame))
        return std::nullopt;
    const int width = frame.width, height = frame.height;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t size = stride * static_cast<std::size_t>(height);
    const bool within = pixels_within_bounds(width, height, static_cast<std::int64_t>(data.size));
    std::uint8_t* bgra = within ? colour.at_least(size) : nullptr;
    bool decoded = false;
    if (bgra) {
        std::memset(bgra, 0xFF, size);
        decoded = WebPDecodeBGRAInto(frame.fragment.bytes, frame.fragment.size, bgra, size,
                                     static_cast<int>(stride)) != nullptr;
    }
    WebPDemuxReleaseIterator(&frame);
    unsigned char* pixels = decoded ? grey_memory(grey, width, height) : nullptr;
    if (!pixels)
        return std::nullopt;
    grey_from_bgra(bgra, stride, width, height, alpha, pixels);
    return Grey_picture{width, height, pixels};
}

// The first frame of an animation, composed on its canvas: what the frame leaves of the
// canvas is transparent, and so white.
std::optional<Grey_picture> first_frame(const WebPData& data, Kept_buffer& grey) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return std::nullopt;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const std::unique_ptr<WebPAnimDecoder, Animation_deleter> decoder(
        WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
        return std::nullopt;
    const auto width = static_cast<int>(info.canvas_width);
    const auto height = static_cast<int>(info.canvas_height);
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
        return std::nullopt;
    unsigned char* pixels = grey_memory(grey, width, height);
    if (!pixels)
        return std::nullopt;
    grey_from_bgra(canvas, static_cast<std::size_t>(width) * 4, width, height, true, pixels);
    return Grey_picture{width, height, pixels};
}

} // namespace

std::optional<Grey_picture> decode_webp_grey(std::string_view bytes, Kept_buffer& colour,
                                             Kept_buffer& grey) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::size_t>(bytes.size())};
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK)
        return std::nullopt;
    // For an animation this is its canvas, which the decoder allocates twice over.
    if (!pixels_within_bounds(features.width, features.height,
                              static_cast<std::int64_t>(bytes.size())))
        return std::nullopt;
    if (features.has_animation)
        return first_frame(data, grey);
    return still(data, features.has_alpha != 0, colour, grey);
}

} // namespace lumotra
