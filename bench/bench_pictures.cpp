// Picture check: decode -> grey -> zbar per picture, in this process and through the picture
// workers as the program checks, against zbarimg and Pillow+pyzbar over the same files.
//   bench_pictures CORPUS_DIR WORK_DIR PEERS_SCRIPT_DIR   prints one table row per reader
//   bench_pictures --serve CORPUS_DIR WORK_DIR             times batches on request
// Serving, it lists every picture ("file\t<set>\t<path>\t<hex text>"), says "ready", then
// answers each "<set>\t<rounds>" line with "<detected>\t<total>\t<decode ms>\t<zbar ms>",
// so that a driver can take turns between builds (scripts/windows/bench.sh). A third field
// "workers" times the checks through the workers instead: decode ms is then the whole check
// and zbar ms 0, as the worker does both in one exchange.
#include "check_workers.h"
#include "code_pictures.h"
#include "picture_check.h"
#include "picture_readers.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <zbar.h>

using namespace lumotra;

namespace {

struct Sample {
    QString path;
    QByteArray expected; // the exact text, or empty when the picture holds no code
};

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// 580 px wide pictures like the forum's, as JPEG ("jpg") or lossy WebP ("webp"): half with a
// group code, half with other content.
QList<Sample> make_forum_pictures(const QString& dir, int count, const char* format = "jpg") {
    QList<Sample> out;
    QRandomGenerator rng(580);
    for (int i = 0; i < count; ++i) {
        QImage picture(580, 720, QImage::Format_RGB32);
        // A soft photo-like background: gradients with a little grain.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const int v =
                    150 + (x * 60 / 580) + (y * 40 / 720) + static_cast<int>(rng.bounded(6));
                picture.setPixel(x, y, qRgb(v, v - 15, v - 30));
            }
        QByteArray text;
        if (i % 2 == 0) {
            text = "https://weixin.qq.com/g/" + QByteArray::number(1000000 + i) + "AbCdEfGhIj";
            const QImage code = test::qr_code(text, 5);
            QPainter(&picture).drawImage((580 - code.width()) / 2, 200, code);
        }
        const QString path = dir + QStringLiteral("/forum-%1.").arg(i, 3, 10, QLatin1Char('0')) +
                             QLatin1String(format);
        // A picture already there is kept: two builds sharing the folder read the same bytes.
        QFile f(path);
        if (f.size() == 0 && f.open(QIODevice::WriteOnly))
            f.write(QByteArray(format) == "webp" ? test::webp_bytes(picture)
                                                 : test::jpeg_bytes(picture, 85));
        out.append({path, text});
    }
    return out;
}

QList<Sample> corpus(const QString& root) {
    QList<Sample> out;
    QDirIterator it(root, {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString txt = path;
        txt.replace(txt.lastIndexOf(QLatin1Char('.')), 4, QStringLiteral(".txt"));
        out.append({path, read(txt)});
    }
    std::sort(out.begin(), out.end(),
              [](const Sample& a, const Sample& b) { return a.path < b.path; });
    return out;
}

struct Result {
    double ms_per_picture = 0;
    int correct = 0;
    int total = 0;
    int failed = 0;                    // checks the workers did not answer
    double decode_ms = 0, zbar_ms = 0; // own path only; through the workers decode is all
};

bool read_right(const Sample& s, const std::vector<std::string>& symbols) {
    return s.expected.isEmpty() ? symbols.empty()
                                : std::find(symbols.begin(), symbols.end(),
                                            s.expected.toStdString()) != symbols.end();
}

// One picture's check in this process, the program's path before the workers: a reader
// borrowed for the picture.
struct Own_check {
    qint64 decode_ns = 0, zbar_ns = 0;
    std::vector<std::string> symbols;
};

Own_check own_check(const QByteArray& bytes) {
    Own_check c;
    QElapsedTimer t;
    t.start();
    const Picture_readers::Loan reader(shared_picture_readers());
    const std::optional<Grey_picture> grey = reader->decode_grey(bytes);
    c.decode_ns = t.nsecsElapsed();
    t.start();
    if (grey)
        c.symbols = scan_symbols(*grey);
    c.zbar_ns = t.nsecsElapsed();
    return c;
}

Check_workers& workers() {
    static Check_workers& pool =
        shared_check_workers(test::built_picture_worker(), std::chrono::seconds(30));
    return pool;
}

// One picture's whole check through the pool (request, decode, grey, zbar, reply), the
// program's path today. Nothing read when the workers did not answer.
struct Pooled_check {
    qint64 ns = 0;
    bool answered = false;
    std::vector<std::string> symbols;
};

Pooled_check pooled_check(const QByteArray& bytes) {
    QElapsedTimer t;
    t.start();
    const Check_workers::Result checked = workers().check(bytes);
    Pooled_check c{t.nsecsElapsed(), checked.outcome == Check_workers::Outcome::read, {}};
    if (c.answered)
        c.symbols = checked.reply.symbols;
    return c;
}

// A worker started and warm before any timing: a start is paid once per worker, not per
// picture, and bench_workers measures it apart.
void warm_workers(const QList<Sample>& samples) {
    if (!samples.isEmpty())
        workers().check(read(samples.first().path));
}

Result own(const QList<Sample>& samples, int rounds) {
    Result r;
    qint64 decode_ns = 0, zbar_ns = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Sample& s : samples) {
            const Own_check c = own_check(read(s.path));
            decode_ns += c.decode_ns;
            zbar_ns += c.zbar_ns;
            if (round == 0) {
                ++r.total;
                r.correct += read_right(s, c.symbols);
            }
        }
    }
    const double n = double(samples.size()) * rounds;
    r.decode_ms = decode_ns / 1e6 / n;
    r.zbar_ms = zbar_ns / 1e6 / n;
    r.ms_per_picture = r.decode_ms + r.zbar_ms;
    return r;
}

Result through_workers(const QList<Sample>& samples, int rounds) {
    warm_workers(samples);
    Result r;
    qint64 check_ns = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Sample& s : samples) {
            const Pooled_check c = pooled_check(read(s.path));
            check_ns += c.ns;
            if (round == 0) {
                ++r.total;
                r.failed += !c.answered;
                r.correct += read_right(s, c.symbols);
            }
        }
    }
    r.decode_ms = check_ns / 1e6 / (double(samples.size()) * rounds);
    r.ms_per_picture = r.decode_ms;
    return r;
}

// Both paths picture by picture, in turn, each picture's best of `rounds` for each: a busy
// moment of the machine (other builds share it) falls on one picture of both paths alike,
// and is left out of both.
QPair<Result, Result> in_turn(const QList<Sample>& samples, int rounds) {
    warm_workers(samples);
    QPair<Result, Result> out;
    Result& mine = out.first;
    Result& pooled = out.second;
    qint64 decode_ns = 0, zbar_ns = 0, check_ns = 0;
    for (const Sample& s : samples) {
        const QByteArray bytes = read(s.path);
        Own_check best_own;
        Pooled_check best_pooled;
        bool failed = false;
        for (int round = 0; round < rounds; ++round) {
            const Own_check o = own_check(bytes);
            const Pooled_check p = pooled_check(bytes);
            failed |= !p.answered;
            if (round == 0 || o.decode_ns + o.zbar_ns < best_own.decode_ns + best_own.zbar_ns)
                best_own = o;
            // A check that failed says nothing of the time a check takes.
            if (p.answered && (!best_pooled.answered || p.ns < best_pooled.ns))
                best_pooled = p;
        }
        decode_ns += best_own.decode_ns;
        zbar_ns += best_own.zbar_ns;
        check_ns += best_pooled.ns;
        ++mine.total;
        mine.correct += read_right(s, best_own.symbols);
        ++pooled.total;
        pooled.failed += failed;
        pooled.correct += read_right(s, best_pooled.symbols);
    }
    const double n = qMax<qsizetype>(1, samples.size());
    mine.decode_ms = decode_ns / 1e6 / n;
    mine.zbar_ms = zbar_ns / 1e6 / n;
    mine.ms_per_picture = mine.decode_ms + mine.zbar_ms;
    pooled.decode_ms = check_ns / 1e6 / n;
    pooled.ms_per_picture = pooled.decode_ms;
    return out;
}

// Runs a peer once over every file; it prints "<path>\t<hex data>" lines and its own time.
Result peer(const QString& program, const QStringList& args, const QList<Sample>& samples) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    const qint64 wall_ms = t.elapsed();
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    QMap<QString, QList<QByteArray>> found;
    double own_ms = -1;
    for (const QByteArray& line : lines) {
        if (line.startsWith("#ms\t")) {
            own_ms = line.mid(4).toDouble();
            continue;
        }
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            found[QString::fromUtf8(line.left(tab))].append(QByteArray::fromHex(line.mid(tab + 1)));
    }
    Result r;
    for (const Sample& s : samples) {
        ++r.total;
        const QList<QByteArray> got = found.value(s.path);
        r.correct += s.expected.isEmpty() ? got.isEmpty() : got.contains(s.expected);
    }
    r.ms_per_picture = (own_ms >= 0 ? own_ms : wall_ms) / double(samples.size());
    return r;
}

} // namespace

// The batches a driver asks for, one a line, until its input ends.
int serve(const QList<QPair<QString, QList<Sample>>>& sets) {
    for (const QPair<QString, QList<Sample>>& set : sets)
        for (const Sample& s : set.second)
            std::printf("file\t%s\t%s\t%s\n", qPrintable(set.first), s.path.toUtf8().constData(),
                        s.expected.toHex().constData());
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        const QList<QByteArray> fields = QByteArray(line).trimmed().split('\t');
        const QList<Sample>* samples = nullptr;
        for (const QPair<QString, QList<Sample>>& set : sets)
            if (fields.value(0) == set.first.toUtf8())
                samples = &set.second;
        const bool through = fields.value(2) == "workers";
        if (!samples || fields.size() < 2 || (fields.size() > 2 && !through)) {
            std::printf("error\n");
        } else {
            const int rounds = qMax(1, fields[1].toInt());
            const Result r = through ? through_workers(*samples, rounds) : own(*samples, rounds);
            std::printf("%d\t%d\t%.6f\t%.6f\n", r.correct, r.total, r.decode_ms, r.zbar_ms);
        }
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--serve") {
        const QString work = QString::fromLocal8Bit(argv[3]);
        QDir().mkpath(work);
        return serve({{QStringLiteral("qr-corpus"), corpus(QString::fromLocal8Bit(argv[2]))},
                      {QStringLiteral("forum-like"), make_forum_pictures(work, 60)},
                      {QStringLiteral("forum-like webp"), make_forum_pictures(work, 60, "webp")}});
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR WORK_DIR PEERS_SCRIPT_DIR\n", argv[0]);
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[2]);
    const QString scripts = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(work);
    const QList<QPair<QString, QList<Sample>>> sets = {
        {QStringLiteral("qr-corpus"), corpus(QString::fromLocal8Bit(argv[1]))},
        {QStringLiteral("forum-like"), make_forum_pictures(work, 60)},
        {QStringLiteral("forum-like webp"), make_forum_pictures(work, 60, "webp")},
    };
    // Pillow with pyzbar is timed alike: each picture's best of as many rounds, its bytes read
    // beforehand. zbarimg runs once over all files, as a user would run it.
    constexpr int rounds = 5;
    std::printf("In process, through the workers and with Pillow+pyzbar: each picture's best of "
                "%d rounds, the two own paths in turn; zbarimg once over all files.\n\n",
                rounds);
    std::printf(
        "| picture set | reader | detected | ms/picture | ratio to own |\n|---|---|---|---|---|\n");
    for (const QPair<QString, QList<Sample>>& set : sets) {
        const QString& name = set.first; // a plain name: lambdas below capture it
        const QList<Sample>& samples = set.second;
        QStringList files;
        for (const Sample& s : samples)
            files.append(s.path);
        QFile list(work + QStringLiteral("/files.txt"));
        list.open(QIODevice::WriteOnly);
        list.write(files.join(QLatin1Char('\n')).toUtf8());
        list.close();
        const auto [mine, pooled] = in_turn(samples, rounds);
        const Result zbarimg =
            peer(QStringLiteral("/usr/bin/python3"),
                 {scripts + QStringLiteral("/run_zbarimg.py"), list.fileName()}, samples);
        const Result pyzbar = peer(
            QStringLiteral("/usr/bin/python3"),
            {scripts + QStringLiteral("/run_pyzbar.py"), list.fileName(), QString::number(rounds)},
            samples);
        auto row = [&](const char* reader, const Result& r) {
            const QByteArray failed =
                r.failed ? " (" + QByteArray::number(r.failed) + " failed)" : QByteArray();
            std::printf("| %s | %s | %d/%d%s | %.2f | %.2f |\n", qPrintable(name), reader,
                        r.correct, r.total, failed.constData(), r.ms_per_picture,
                        r.ms_per_picture / mine.ms_per_picture);
        };
        row("lumotra (decode+grey+zbar)", mine);
        row("own, through the workers", pooled);
        row("zbarimg, one process", zbarimg);
        row("Pillow+pyzbar, one process", pyzbar);
        const double to_peer = pooled.ms_per_picture / pyzbar.ms_per_picture;
        std::printf("| %s | through the workers / Pillow+pyzbar | %.2fx (at most 0.85x: %s) | | "
                    "|\n",
                    qPrintable(name), to_peer, to_peer <= 0.85 ? "met" : "MISSED");
        std::printf("| %s | lumotra time split | decode+grey %.2f ms (%.0f %%), zbar %.2f ms (%.0f "
                    "%%) | | |\n",
                    qPrintable(name), mine.decode_ms, 100 * mine.decode_ms / mine.ms_per_picture,
                    mine.zbar_ms, 100 * mine.zbar_ms / mine.ms_per_picture);
        const double ratio = pooled.ms_per_picture / mine.ms_per_picture;
        std::printf("| %s | through the workers / in process | %.2fx (at most 1.10x: %s), %+.3f "
                    "ms a picture | | |\n",
                    qPrintable(name), ratio, ratio <= 1.10 ? "met" : "MISSED",
                    pooled.ms_per_picture - mine.ms_per_picture);
    }
    return 0;
}
