#include "code_pictures.h"

#include <QBuffer>
#include <QPainter>
#include <memory>
#include <qrencode.h>
#include <stdexcept>
#include <zlib.h>

namespace lumotra::test {

namespace {

struct Qr_free {
    void operator()(QRcode* c) const { QRcode_free(c); }
};
struct Input_free {
    void operator()(QRinput* i) const { QRinput_free(i); }
};

// Takes the encoder's result unchecked: a null code, which is how libqrencode reports failure,
// becomes an exception here. The code stays owned by the caller.
QImage render(const QRcode* code, int scale) {
    if (!code)
        throw std::runtime_error("qrencode failed");
    const int quiet = 4;
    // The white margin is four modules on each side: a code 21 modules wide at scale 3 gives (21 +
    // 8) * 3 = 87 pixels.
    const int side = (code->width + 2 * quiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Each module is one byte, row by row, and only its lowest bit means black; the other
            // bits must be masked off.
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
        }
    }
    return image;
}

} // namespace

QImage qr_code(const QByteArray& data, int scale) {
    // Version 0 lets the library choose the smallest version that fits. The length is passed
    // along, so data may hold zero bytes.
    std::unique_ptr<QRcode, Qr_free> code(QRcode_encodeData(
        static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0,
        QR_ECLEVEL_M));
    return render(code.get(), scale);
}

QImage group_qr(const QByteArray& token) {
    return qr_code("https://weixin.qq.com/g/" + token);
}

QImage qr_code_with_eci(int eci, const QByteArray& data, int scale) {
    std::unique_ptr<QRinput, Input_free> input(QRinput_new2(0, QR_ECLEVEL_M));
    if (eci >= 0)
        QRinput_appendECIheader(input.get(), static_cast<unsigned>(eci));
    QRinput_append(input.get(), QR_MODE_8, static_cast<int>(data.size()),
                   reinterpret_cast<const unsigned char*>(data.constData()));
    std::unique_ptr<QRcode, Qr_free> code(QRcode_encodeInput(input.get()));
    return render(code.get(), scale);
}

QImage qr_code_claiming_utf8(const QByteArray& data, int scale) {
    return qr_code_with_eci(26, data, scale); // ECI 26: UTF-8
}

QImage qr_code_with_kanji(const QByteArray& shift_jis, const QByteArray& data, int scale) {
    std::unique_ptr<QRinput, Input_free> input(QRinput_new2(0, QR_ECLEVEL_M));
    QRinput_append(input.get(), QR_MODE_KANJI, static_cast<int>(shift_jis.size()),
                   reinterpret_cast<const unsigned char*>(shift_jis.constData()));
    QRinput_append(input.get(), QR_MODE_8, static_cast<int>(data.size()),
                   reinterpret_cast<const unsigned char*>(data.constData()));
    std::unique_ptr<QRcode, Qr_free> code(QRcode_encodeInput(input.get()));
    return render(code.get(), scale);
}

// Needs exactly twelve digits; the thirteenth is computed. The first digit has no bars of its own:
// it is carried by the choice of L or G patterns for the next six.
QImage ean13_code(const QString& twelve_digits) {
    static const char* const l_codes[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                          "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* const g_codes[] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                          "0111001", "0000101", "0010001", "0001001", "0010111"};
    static const char* const r_codes[] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                                          "1001110", "1010000", "1000100", "1001000", "1110100"};
    static const char* const parity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                         "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    QList<int> d;
    for (QChar c : twelve_digits)
        d.append(c.digitValue());
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += d[i] * (i % 2 ? 3 : 1);
    // For 400638133393 the weighted sum is 89, so the check digit is 10 - 9 = 1. The outer % 10
    // turns 10 into 0 when the sum is a multiple of ten.
    d.append((10 - sum % 10) % 10);

    QByteArray bits = "101";
    // A first digit of 4 selects LGLLGG, so digits 2, 5 and 6 of the left half use the G patterns.
    for (int i = 1; i <= 6; ++i)
        bits += parity[d[0]][i - 1] == 'L' ? l_codes[d[i]] : g_codes[d[i]];
    bits += "01010";
    for (int i = 7; i <= 12; ++i)
        bits += r_codes[d[i]];
    bits += "101";

    const int module = 3, quiet = 12, height = 120;
    // The bits number 3 + 42 + 5 + 42 + 3 = 95, so the picture is (95 + 24) * 3 = 357 pixels wide.
    QImage image((static_cast<int>(bits.size()) + 2 * quiet) * module, height,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (qsizetype i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1')
            painter.fillRect((static_cast<int>(i) + quiet) * module, 10, module, height - 20,
                             Qt::black);
    }
    return image;
}

QImage noise_with_code(int width, int height, const QImage& code, int card) {
    QImage out(width, height, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps at 32 bits, and the fixed seed makes the noise the same on
            // each run.
            seed = seed * 1664525u + 1013904223u;
            row[x] = qRgb(seed >> 24, (seed >> 16) & 0xFF, (seed >> 8) & 0xFF);
        }
    }
    const int left = (width - code.width()) / 2;
    const int top = (height - code.height()) / 2;
    QPainter painter(&out);
    // The card is a white border of that many pixels around the code; with 0 the noise reaches the
    // code image's own edge.
    if (card > 0)
        painter.fillRect(left - card, top - card, code.width() + 2 * card, code.height() + 2 * card,
                         Qt::white);
    painter.drawImage(left, top, code);
    return out;
}

QImage forum_picture(const QList<QImage>& codes) {
    const int width = 580;
    // Each code adds its height and a gap of 40: two codes 100 high give 40 + 140 + 140 = 320,
    // drawn at y = 40 and 180.
    int height = 40;
    for (const QImage& code : codes)
        height += code.height() + 40;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(245, 240, 230));
    QPainter painter(&image);
    painter.setPen(QColor(200, 190, 180));
    for (int y = 0; y < height; y += 7)
        painter.drawLine(0, y, 12, y); // a little texture at the edge, away from the codes
    int y = 40;
    for (const QImage& code : codes) {
        painter.drawImage((width - code.width()) / 2, y, code);
        y += code.height() + 40;
    }
    return image;
}

namespace {

// The big-endian length counts the body alone, while the CRC covers the type and the body, so the
// two are joined before it is taken.
void png_chunk(QByteArray& out, const char* type, const QByteArray& body) {
    const auto n = static_cast<quint32>(body.size());
    for (int shift : {24, 16, 8, 0})
        out.append(static_cast<char>((n >> shift) & 0xFF));
    const QByteArray typed = QByteArray(type, 4) + body;
    out.append(typed);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                            static_cast<uInt>(typed.size()));
    for (int shift : {24, 16, 8, 0})
        out.append(static_cast<char>((crc >> shift) & 0xFF));
}

} // namespace

QByteArray png_bomb(int width, int height, int bit_depth, int colour_type) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    for (int v : {width, height})
        for (int shift : {24, 16, 8, 0})
            header.append(static_cast<char>((v >> shift) & 0xFF));
    header.append(static_cast<char>(bit_depth));
    header.append(static_cast<char>(colour_type));
    header.append(3, '\0');
    png_chunk(out, "IHDR", header);

    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    const int channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 1;
    // Rounds up to whole bytes: 10 pixels of 1 bit in one channel take (10 + 7) / 8 = 2 bytes. The
    // wide type keeps the product from overflowing int.
    const qsizetype row_bytes = (static_cast<qsizetype>(width) * channels * bit_depth + 7) / 8;
    const QByteArray row(1 + row_bytes, '\0'); // filter byte, then black pixels
    QByteArray compressed;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    // One turn more than there are rows: the last brings no input and only finishes the stream.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // A full output buffer may mean that deflate has more to give, so it is called again until
        // some room is left.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(buffer.constData(),
                              buffer.size() - static_cast<qsizetype>(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    png_chunk(out, "IDAT", compressed);
    png_chunk(out, "IEND", {});
    return out;
}

} // namespace lumotra::test
