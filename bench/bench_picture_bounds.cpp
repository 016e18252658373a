// What one picture check costs at the edges of its bounds, beside real pictures: the time to
// decode and scan (best of three) and the peak memory the check added, for the median picture
// of the QR photo corpus, the worst pictures the bounds still accept, and the bombs they
// refuse, each also through a picture worker as the program checks it (the worker's time limit
// must leave room for the slowest, its memory limit for the largest). Also zbar's time per
// megapixel.
//   bench_picture_bounds [QR_CORPUS_DIR]
#include "check_workers.h"
#include "code_pictures.h"
#include "crafted_jpeg.h"
#include "crafted_webp.h"
#include "picture_scan.h"
#include "process_memory.h"
#include "test_files.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <tuple>

using namespace lumotra;
using namespace lumotra::test;

namespace {

struct Cost {
    bool read = false;
    qsizetype symbols = 0;
    double ms = 0;
    double peak_mb = 0;
};

// One check in a fresh reader, with a thread watching the resident memory meanwhile.
Cost check(const QByteArray& bytes) {
    Cost best;
    best.ms = 1e12;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = resident_bytes();
        std::atomic<bool> done{false};
        std::size_t peak = before;
        std::thread watcher([&] {
            while (!done) {
                peak = std::max(peak, resident_bytes());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        QElapsedTimer t;
        t.start();
        Cost c;
        {
            Picture_reader reader;
            const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
            c.read = grey.has_value();
            c.symbols = grey ? scan_symbols(*grey).size() : 0;
            c.ms = t.nsecsElapsed() / 1e6;
            peak = std::max(peak, resident_bytes());
        }
        done = true;
        watcher.join();
        c.peak_mb = (peak - before) / 1048576.0;
        if (c.ms < best.ms)
            best = c;
    }
    return best;
}

QImage noise(int width, int height) {
    return noise_with_code(width, height, group_qr("BenchBenchBench_1"));
}

// The same check in a worker, as the program makes it, with no time limit to speak of: what
// the worker's outcome and time are, best of three.
std::pair<const char*, double> in_worker(const QByteArray& bytes) {
    static Check_workers workers(test::built_picture_worker(), std::chrono::minutes(10));
    if (static_cast<std::size_t>(bytes.size()) > check_messages::max_picture_bytes)
        return {"not sent, larger than a body", 0};
    double best = 1e12;
    const char* outcome = "";
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const Check_workers::Result r = workers.check(bytes);
        best = std::min(best, t.nsecsElapsed() / 1e6);
        outcome = r.outcome != Check_workers::Outcome::read ? "worker lost"
                  : !r.reply.is_picture                     ? "refused"
                  : r.reply.symbols.empty()                 ? "read"
                                                            : "read, code";
    }
    return {outcome, best};
}

void row(const char* name, const QByteArray& bytes, qint64 pixels) {
    const Cost c = check(bytes);
    const auto [worker_outcome, worker_ms] = in_worker(bytes);
    std::printf("| %s | %lld | %.1f | %.0f | %s | %.1f | %.1f | %s | %.1f |\n", name,
                static_cast<long long>(bytes.size()), pixels / 1e6,
                pixels / static_cast<double>(std::max<qsizetype>(bytes.size(), 1)),
                c.read ? (c.symbols ? "read, code" : "read") : "refused", c.ms, c.peak_mb,
                worker_outcome, worker_ms);
    std::fflush(stdout);
}

QByteArray file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    std::printf("| picture | bytes | megapixels | pixels a byte | outcome | ms | peak MB | "
                "in a worker | worker ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    if (!corpus.isEmpty()) {
        // The corpus picture of median decode-and-scan time, and the one of most pixels a byte.
        // Decode-and-scan time, path and pixels of each, as the program's reader decodes it.
        QList<std::tuple<double, QString, qint64>> times;
        double most_ratio = 0;
        QString most_ratio_path;
        qint64 most_ratio_pixels = 0;
        QDirIterator it(corpus, {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray bytes = file(path);
            Picture_reader reader;
            QElapsedTimer t;
            t.start();
            const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
            if (grey)
                scan_symbols(*grey);
            else
                std::printf("| %s | refused, a corpus picture |\n", qPrintable(path));
            const qint64 pixels = grey ? qint64(grey->width) * grey->height : 0;
            times.append({t.nsecsElapsed() / 1e6, path, pixels});
            const double ratio = double(pixels) / std::max<qsizetype>(bytes.size(), 1);
            if (ratio > most_ratio) {
                most_ratio = ratio;
                most_ratio_path = path;
                most_ratio_pixels = pixels;
            }
        }
        std::sort(times.begin(), times.end());
        if (!times.isEmpty()) {
            const auto& [ms, median_path, median_pixels] = times[times.size() / 2];
            row("median corpus picture", file(median_path), median_pixels);
            row("corpus picture of most pixels a byte", file(most_ratio_path), most_ratio_pixels);
        }
    }
    const QImage forum = forum_picture({group_qr("BenchForumForum_1")});
    row("forum jpeg, 580 wide", jpeg_bytes(forum, 85), qint64(forum.width()) * forum.height());

    // The worst the bounds accept: the most pixels, the most memory, the most scans.
    const qint64 most = 4096 * 4096;
    row("4096 x 4096 noise jpeg (most pixels)", jpeg_bytes(noise(4096, 4096), 75), most);
    row("4096 x 4096 16-bit rgba png (most memory)", png_bomb(4096, 4096, 16, 6), most);
    // Scans of a white picture with a code are small: as many as allowed fit in a body.
    QImage white(4096, 4096, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QImage code = group_qr("BenchScansScans_1");
    QPainter(&white).drawImage((4096 - code.width()) / 2, (4096 - code.height()) / 2, code);
    const QByteArray progressive = progressive_jpeg_bytes(white, 75);
    row("4096 x 4096 progressive jpeg of 32 scans (most scans)",
        with_repeated_last_scan(progressive, 32 - 10), most);
    // libwebp decodes a still picture into the reader's buffer, and an animation's first frame
    // onto two canvases of its own.
    const QImage noise_picture = noise(4096, 4096);
    row("4096 x 4096 lossless noise webp (larger than a body may be)",
        webp_bytes(noise_picture, 100), most);
    row("4096 x 4096 animated lossy noise webp (most memory of a webp)",
        animated_webp(QSize(4096, 4096), noise_picture, 75, true), most);
    row("2048 x 2048 arithmetic-coded flat jpeg (most pixels a byte)",
        arithmetic_flat_jpeg(2048, 2048), 2048 * 2048);

    // The bombs the bounds refuse.
    row("4096 x 4096 progressive jpeg of 3000 scans", with_repeated_last_scan(progressive, 2990),
        most);
    row("7070 x 7070 arithmetic-coded flat jpeg", arithmetic_flat_jpeg(7070, 7070), 7070 * 7070);
    row("7070 x 7070 16-bit rgba png", png_bomb(7070, 7070, 16, 6), qint64(7070) * 7070);

    // zbar alone, per megapixel.
    for (int side : {1024, 2048, 4096}) {
        const QImage grey = noise(side, side).convertToFormat(QImage::Format_Grayscale8);
        QImage packed(side, side, QImage::Format_Grayscale8);
        packed = grey.copy();
        const Grey_picture picture{side, side, packed.constBits()};
        QElapsedTimer t;
        double best = 1e12;
        for (int round = 0; round < 3; ++round) {
            t.start();
            scan_symbols(picture);
            best = std::min(best, t.nsecsElapsed() / 1e6);
        }
        std::printf("zbar, %d x %d: %.0f ms, %.0f ms a megapixel\n", side, side, best,
                    best / (side * side / 1e6));
    }
    return 0;
}
