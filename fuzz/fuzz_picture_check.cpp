// The picture check: bytes -> picture -> grey -> zbar -> the reading of each symbol.
#include "picture_check.h"
#include "picture_scan.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // One reader for every input, as in the program: what one picture leaves in its buffers
    // must not leak into the next one's reading.
    static lumotra::Picture_reader reader;
    if (const std::optional<lumotra::Grey_picture> grey = reader.decode_grey(bytes))
        (void)lumotra::read_symbols(lumotra::scan_symbols(*grey),
                                    QStringLiteral("https://weixin.qq.com/g/"));
    return 0;
}
