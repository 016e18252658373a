// The picture check: bytes -> picture -> grey -> zbar -> the reading of each symbol.
//
// Every input is read by a reader that has just read a picture with a group code, as a shared
// reader may have, both by the one long-lived reader and by a new one: the input must read the
// same after either of two such pictures, in both, so that nothing of the earlier picture ever
// shows through (an input that holds a code itself reads it after both).
//
// It is also read after pictures of the size it claims in every format a forum picture comes
// in, which leave freed blocks of the sizes its decode asks for, and, where glibc's heap is in
// use (a build without AddressSanitizer), under three heap fills: its grey picture must be the
// same byte for byte each time, so that no pixel comes from memory its decoder never wrote.
#include "fill_readings.h"
#include "picture_check.h"
#include "picture_files.h"
#include "picture_scan.h"
#include "symbol_lists.h"
#include "test_data.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMap>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

QByteArray code_picture(const char* name) {
    QFile f(lumotra::test::test_data(QStringLiteral("codes/") + QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", name);
        std::abort();
    }
    return f.readAll();
}

QList<QByteArray> read_after(lumotra::Picture_reader& reader, const QByteArray& earlier,
                             const QByteArray& bytes) {
    if (!reader.decode_grey(earlier))
        std::abort(); // the earlier picture's rows must fill the buffers
    const std::optional<lumotra::Grey_picture> grey = reader.decode_grey(bytes);
    return grey ? lumotra::test::scanned(*grey) : QList<QByteArray>{};
}

// The earlier pictures for a claimed size, made once: a few sizes are kept, as the fuzzer
// tries the same sizes again and again.
const QList<QByteArray>& earlier_in_every_format(QSize size, const QByteArray& code) {
    static QMap<std::pair<int, int>, QList<QByteArray>> made;
    const std::pair<int, int> key(size.width(), size.height());
    auto it = made.find(key);
    if (it == made.end()) {
        if (made.size() >= 16)
            made.clear();
        it = made.insert(key, lumotra::test::in_every_format(QImage::fromData(code), size));
    }
    return *it;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QByteArray earlier_a = code_picture("earlier_a.jpg");
    static const QByteArray earlier_b = code_picture("earlier_b.jpg");
    // One reader for every input, as a worker keeps it, and a new one: a state that an earlier
    // input left in the long-lived reader must not hide what the input does to a fresh one.
    static lumotra::Picture_reader kept;
    lumotra::Picture_reader fresh;
    const QList<QByteArray> readings[] = {
        read_after(kept, earlier_a, bytes), read_after(kept, earlier_b, bytes),
        read_after(fresh, earlier_a, bytes), read_after(fresh, earlier_b, bytes)};
    for (const QList<QByteArray>& reading : readings) {
        if (reading != readings[0]) {
            std::fprintf(stderr,
                         "the input reads as %d symbols after one picture, %d after another\n",
                         static_cast<int>(readings[0].size()), static_cast<int>(reading.size()));
            std::abort();
        }
    }
    // Larger pictures cost the fuzzer more than they tell it: the claim is cut to 1024 x 1024.
    const QSize claimed = lumotra::test::claimed_size(bytes, QSize(580, 580), QSize(1024, 1024));
    const std::optional<QString> differ =
        lumotra::test::readings_differ(bytes, earlier_in_every_format(claimed, earlier_a));
    if (differ) {
        std::fprintf(stderr, "the input's grey picture changes: %s\n", qPrintable(*differ));
        std::abort();
    }
    (void)lumotra::read_symbols(lumotra::test::strings(readings[0]),
                                QStringLiteral("https://weixin.qq.com/g/"));
    return 0;
}
