// Writes the requests a picture worker serves for every kind of picture, small and large, and
// for each file named, to standard output in the worker's message format:
//   picture_requests [FILE...] | lumotra-picture-worker PID
// For watching what the worker asks of the system (scripts/worker-calls.sh).
#include "check_messages.h"
#include "code_pictures.h"
#include "encodings.h"
#include "symbol_lists.h"
#include "test_files.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QList<QByteArray> pictures;
    for (const QSize size : {QSize(300, 300), QSize(1600, 1200)}) {
        const QImage picture =
            lumotra::test::centred_on_white(lumotra::test::group_qr("EveryKind"), size);
        for (const lumotra::test::Encoding& encoding : lumotra::test::every_encoding(picture))
            pictures.append(encoding.bytes);
    }
    for (int i = 1; i < argc; ++i)
        pictures.append(lumotra::test::read_file(QString::fromLocal8Bit(argv[i])));
    for (const QByteArray& picture : pictures) {
        const QByteArray request = lumotra::test::request_for(picture);
        if (std::fwrite(request.constData(), 1, static_cast<std::size_t>(request.size()), stdout) !=
            static_cast<std::size_t>(request.size()))
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
