// Writes a forum-like picture holding a QR code: make_code_picture TEXT FILE [progressive]
// (FILE ends in .jpg or .png; "progressive" makes the JPEG progressive)
#include "code_pictures.h"
#include "crafted_jpeg.h"

#include <QFile>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TEXT FILE\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[2]);
    const QImage picture = lumotra::test::forum_picture({lumotra::test::qr_code(argv[1], 3)});
    const bool progressive = argc > 3 && QByteArray(argv[3]) == "progressive";
    const QByteArray bytes = file.endsWith(QStringLiteral(".png"))
                                 ? lumotra::test::png_bytes(picture)
                             : progressive ? lumotra::test::progressive_jpeg_bytes(picture, 75)
                                           : lumotra::test::jpeg_bytes(picture, 75);
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() ? 0 : 1;
}
