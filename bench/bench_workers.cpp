// What the picture workers cost of their own, beside a picture's decode and scan: starting one,
// one exchange for a tiny picture (the fixed cost of every picture), what the pipe's bytes
// cost (an exchange of 1 MB that is no picture against one of 16 bytes), and the memory of idle
// workers, as many as the program checks pictures at once (its picture turns).
//   bench_workers [STARTS]
#include "check_workers.h"
#include "code_pictures.h"
#include "page_turns.h"
#include "picture_readers.h"
#include "process_memory.h"
#include "test_files.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

using namespace lumotra;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

QByteArray png_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture like the forum's: 580 x 720 with a group code, as JPEG.
QByteArray forum_picture() {
    QImage picture(580, 720, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int v = 150 + (x * 60 / 580) + (y * 40 / 720);
            picture.setPixel(x, y, qRgb(v, v - 15, v - 30));
        }
    const QImage code = test::qr_code("https://weixin.qq.com/g/1000000AbCdEfGhIj", 5);
    QPainter(&picture).drawImage((580 - code.width()) / 2, 200, code);
    return test::jpeg_bytes(picture, 85);
}

double check_ms(Check_workers& pool, const QByteArray& picture, bool& answered) {
    const Clock::time_point start = Clock::now();
    answered &= pool.check(picture).outcome == Check_workers::Outcome::read;
    return ms_since(start);
}

// `count` checks of `picture` at the same moment, each on a thread of its own.
bool check_at_once(Check_workers& pool, const QByteArray& picture, int count) {
    std::latch gate(count);
    std::atomic<bool> all_read{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] {
            gate.arrive_and_wait();
            if (pool.check(picture).outcome != Check_workers::Outcome::read)
                all_read = false;
        });
    for (std::thread& t : threads)
        t.join();
    return all_read;
}

struct Pool_memory {
    std::size_t workers = 0;
    double private_mean = 0, private_min = 0, private_max = 0, private_total = 0;
    double resident_mean = 0, peak_resident_mean = 0;
};

Pool_memory memory_of(const Check_workers& pool) {
    Pool_memory m;
    std::vector<double> privates, residents, peaks;
    for (const long long id : pool.idle_ids()) {
        const test::Process_memory p = test::memory_of_process(id);
        privates.push_back(p.private_bytes / 1048576.0);
        residents.push_back(p.resident_bytes / 1048576.0);
        peaks.push_back(p.peak_resident_bytes / 1048576.0);
    }
    m.workers = privates.size();
    if (m.workers == 0)
        return m;
    m.private_mean = mean(privates);
    m.private_min = *std::min_element(privates.begin(), privates.end());
    m.private_max = *std::max_element(privates.begin(), privates.end());
    m.private_total = m.private_mean * double(m.workers);
    m.resident_mean = mean(residents);
    m.peak_resident_mean = mean(peaks);
    return m;
}

void memory_rows(const char* when, const Pool_memory& m) {
    std::printf("| private memory per idle worker %s: mean (least-most) | %.2f MB (%.2f-%.2f) |\n",
                when, m.private_mean, m.private_min, m.private_max);
    std::printf("| resident per idle worker %s (shared libraries counted in each), its peak | "
                "%.1f MB, %.1f MB |\n",
                when, m.resident_mean, m.peak_resident_mean);
    std::printf("| the %zu idle workers together %s, private | %.1f MB |\n", m.workers, when,
                m.private_total);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString program = test::built_picture_worker();
    const auto limit = std::chrono::seconds(30);
    QImage white(16, 16, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QByteArray tiny = png_of(white);
    bool answered = true;

    // A start: the first check of a pool of its own (start, warm-up, exchange) less a warm
    // check of the same picture on the worker it started.
    std::vector<double> start_ms;
    for (int i = 0; i < starts; ++i) {
        Check_workers pool(program, limit);
        const double first = check_ms(pool, tiny, answered);
        double warm = check_ms(pool, tiny, answered);
        for (int j = 0; j < 4; ++j)
            warm = std::min(warm, check_ms(pool, tiny, answered));
        start_ms.push_back(first - warm);
    }

    // The exchange, against the same check in this process.
    constexpr int exchanges = 2000;
    std::vector<double> exchange_ms, own_ms;
    {
        Check_workers pool(program, limit);
        check_ms(pool, tiny, answered);
        for (int i = 0; i < exchanges; ++i)
            exchange_ms.push_back(check_ms(pool, tiny, answered));
    }
    // The bytes: the worker reads all of a request, then finds it no picture at its first bytes.
    constexpr int carried = 300;
    std::vector<double> small_ms, large_ms;
    {
        Check_workers pool(program, limit);
        const QByteArray small(16, 'x');
        const QByteArray large(1 << 20, 'x');
        bool refused = true; // a check that is no picture still reads as a reply
        check_ms(pool, small, refused);
        for (int i = 0; i < carried; ++i) {
            small_ms.push_back(check_ms(pool, small, refused));
            large_ms.push_back(check_ms(pool, large, refused));
        }
        answered &= refused;
    }
    for (int i = 0; i < exchanges; ++i) {
        const Clock::time_point start = Clock::now();
        const Picture_readers::Loan reader(shared_picture_readers());
        if (const std::optional<Grey_picture> grey = reader->decode_grey(tiny))
            scan_symbols(*grey);
        own_ms.push_back(ms_since(start));
    }

    // The memory: as many workers as the program's picture turns, started by as many checks at
    // once, then after each has had a picture like the forum's (a few rounds, so that every
    // worker gets one however the checks fall).
    const int turns = default_page_turns();
    Check_workers crowd(program, limit);
    answered &= check_at_once(crowd, tiny, turns);
    const Pool_memory warmed = memory_of(crowd);
    const QByteArray forum = forum_picture();
    for (int round = 0; round < 5; ++round)
        answered &= check_at_once(crowd, forum, turns);
    const Pool_memory used = memory_of(crowd);

    std::printf("| picture workers | cost |\n|---|---|\n");
    std::printf("| start of one worker (a fresh pool's first check less a warm check): median "
                "(least) of %d | %.1f ms (%.1f) |\n",
                starts, median(start_ms), *std::min_element(start_ms.begin(), start_ms.end()));
    std::printf(
        "| one exchange, 16 x 16 PNG, warm worker: median (mean) of %d | %.3f ms (%.3f) |\n",
        exchanges, median(exchange_ms), mean(exchange_ms));
    std::printf("| the same check in this process: median (mean) | %.3f ms (%.3f) |\n",
                median(own_ms), mean(own_ms));
    std::printf("| fixed cost a picture (exchange less in process, medians) | %.3f ms |\n",
                median(exchange_ms) - median(own_ms));
    std::printf("| the pipe's bytes: an exchange of 1 MB that is no picture less one of 16 bytes, "
                "medians of %d | %.3f ms a MB |\n",
                carried, median(large_ms) - median(small_ms));
    std::printf("| workers started by %d checks at once (the picture turns) | %zu |\n", turns,
                warmed.workers);
    memory_rows("after the warm-up", warmed);
    memory_rows("after 580 x 720 JPEGs", used);
    if (!answered)
        std::printf("| checks the workers did not answer | SOME |\n");
    return answered && warmed.workers > 0 ? 0 : 1;
}
