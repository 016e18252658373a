// Pictures are decoded and scanned in worker processes. A decoder that crashes, hangs or
// reaches for a file costs its own picture and nothing else: the run saves the pictures around
// it, leaves no temporary file, and the program lives on. The faults are real: a build of the
// worker whose zbar entry point crashes, loops or opens a file on pictures of given widths.
#include "captured_errors.h"
#include "check_messages.h"
#include "check_workers.h"
#include "code_pictures.h"
#include "encodings.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_bounds.h"
#include "picture_check.h"
#include "picture_scan.h"
#include "process_ends.h"
#include "recording_log.h"
#include "sandbox/worker_process.h"
#include "site_pages.h"
#include "symbol_lists.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <cstdio>
#include <unistd.h>
#endif

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

const QDate today(2026, 12, 16);
const QString folder_date = QStringLiteral("2026-12-16");
const QString tail = QStringLiteral("2026-12-3");

// Widths at which the test worker's decoder fails (support/faulty_scan.cpp).
enum Fault { crashes = 333, hangs = 334, opens_a_file = 335 };

QImage blank(int width) {
    QImage image(width, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

struct Pass {
    QStringList addresses;
    QByteArrayList saved_should_be;
    std::shared_ptr<Recording_log> log = std::make_shared<Recording_log>();
};

// One picture pass over `pictures`, served by the site under signs made from `name`.
Pass run_pass(Loopback_site& site, const Context& ctx, const QString& name,
              const QByteArrayList& pictures, const QByteArrayList& codes) {
    Pass pass;
    QString block;
    for (int i = 0; i < pictures.size(); ++i) {
        const QString sign = picture_sign(name + QString::number(i));
        site.add_picture(sign, pictures[i]);
        pass.addresses.append(picture_address(site.pictures().base(), sign));
        block += picture_markup(site.pictures().base(), sign);
    }
    pass.saved_should_be = codes;
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, pass.log);
    return pass;
}

// What lies in the working folder itself: no temporary picture once a pass is over.
QStringList loose_files() {
    return QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QByteArrayList saved_pictures() {
    QByteArrayList out;
    const QString folder = QStringLiteral("img_ewm/") + folder_date;
    for (const QString& name : files_in(folder))
        out.append(read_file(folder + QLatin1Char('/') + name));
    return out;
}

Context context_with(Loopback_site& site, const QString& worker, std::chrono::milliseconds limit) {
    Settings settings = site.settings();
    settings.picture_worker = worker;
    settings.picture_check_limit = limit;
    return make_context(settings, std::make_shared<Test_clock>(today));
}

// A reply's bytes as the worker writes them.
QByteArray reply_bytes(bool is_picture, const QByteArrayList& symbols) {
    Check_reply reply;
    reply.is_picture = is_picture;
    reply.symbols = strings(symbols);
    return test::reply_bytes(reply);
}

QByteArray number(std::uint32_t n) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

} // namespace

class Tst_picture_workers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void a_failing_decoder_costs_its_picture_alone_data();
    void a_failing_decoder_costs_its_picture_alone();
    void the_worker_reads_what_the_reader_reads();
    void the_worker_reads_every_encoding_data();
    void the_worker_reads_every_encoding();
    void closing_the_program_ends_its_workers();
    void a_worker_runs_confined();
    void without_a_worker_the_user_is_told_once();
    void a_worker_that_cannot_start_is_told_once_data();
    void a_worker_that_cannot_start_is_told_once();
    void a_worker_silent_before_it_is_ready_cannot_start();
    void a_worker_serves_a_bounded_number_of_pictures();
    void what_has_come_is_read_past_a_deadline();
    void replies_are_read_in_any_pieces();
    void one_reader_reads_requests_one_after_another();
    void malformed_messages_are_refused_data();
    void malformed_messages_are_refused();
    void replies_at_their_bounds_are_read();

private:
    QTemporaryDir scratch_;
};

void Tst_picture_workers::initTestCase() {
    http_global_init();
    QVERIFY(scratch_.isValid());
    // Where the test worker's decoder tries to write (it inherits the environment).
    qputenv("LUMOTRA_TEST_OPEN_FILE",
            QFile::encodeName(scratch_.filePath(QStringLiteral("reached"))));
}

void Tst_picture_workers::a_failing_decoder_costs_its_picture_alone_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("ended_by"); // what the developers' line says
    // A crash's signal, or what a sanitizer's handler makes of it.
    QTest::newRow("a decoder that crashes") << int(crashes) << QStringLiteral("closed its pipe");
    QTest::newRow("a decoder that hangs") << int(hangs) << QStringLiteral("time limit");
    // Refused the file, the worker goes on: nothing to explain.
    QTest::newRow("a decoder that opens a file") << int(opens_a_file) << QString();
}

void Tst_picture_workers::a_failing_decoder_costs_its_picture_alone() {
    QFETCH(int, fault);
    Loopback_site site;
    const QString worker = helper_program(QStringLiteral("faulty_picture_worker"));
    QVERIFY(QFileInfo::exists(worker));
    const auto limit = 5s;
    const Context ctx = context_with(site, worker, limit);
    Check_workers& workers = shared_check_workers(worker, limit);

    // A first pass leaves a worker waiting, which the faulty picture then meets.
    const QByteArray first = jpeg_bytes(forum_picture({group_qr("WorkerFirst")}));
    run_pass(site, ctx, QStringLiteral("first"), {first}, {first});
    const std::vector<long long> before = workers.idle_ids();
    QCOMPARE(before.size(), std::size_t{1});

    const QByteArray a = jpeg_bytes(forum_picture({group_qr("WorkerBefore")}));
    const QByteArray b = png_bytes(forum_picture({group_qr("WorkerAfter")}));
    const QByteArray faulty = jpeg_bytes(blank(fault));
    const auto started = std::chrono::steady_clock::now();
#ifndef _WIN32
    Captured_errors errors;
#endif
    const Pass pass =
        run_pass(site, ctx, QStringLiteral("fault%1").arg(fault), {a, faulty, b}, {a, b});
    const auto took = std::chrono::steady_clock::now() - started;
#ifndef _WIN32
    // The lost picture is explained afterwards: its address and what ended its worker.
    const QString said = errors.text();
    QFETCH(QString, ended_by);
    const QStringList lost = said.split(QLatin1Char('\n')).filter(pass.addresses.at(1));
    if (ended_by.isEmpty()) {
        QVERIFY2(lost.isEmpty(), qPrintable(said));
    } else {
        QCOMPARE(lost.size(), 1);
        QVERIFY2(lost.at(0).contains(ended_by), qPrintable(lost.at(0)));
    }
    QVERIFY2(said.split(QLatin1Char('\n')).filter(QStringLiteral("not checked")).size() <= 1,
             qPrintable(said));
#endif

    // The code pictures on both sides are saved, byte for byte; the faulty one is skipped
    // without a word, and the worker it cost is gone.
    QByteArrayList saved = saved_pictures();
    QByteArrayList should_be = {first, a, b};
    std::sort(saved.begin(), saved.end());
    std::sort(should_be.begin(), should_be.end());
    QCOMPARE(saved, should_be);
    QStringList lines = pass.log->lines();
    for (const QString& address : pass.addresses)
        QCOMPARE(lines.count(address), 1);
    QCOMPARE(lines.size(), 5); // three addresses, two pictures found
    QVERIFY(pass.log->notices().isEmpty());
    QCOMPARE(loose_files(), QStringList());
    const std::vector<long long> after = workers.idle_ids();
    QCOMPARE(after.size(), std::size_t{1});
    if (fault == opens_a_file) {
        // Refused the file, rather than ended: the worker goes on, and the file is not there.
#ifdef _WIN32
        // What Windows and Wine make of a low-integrity worker's open: tst_worker_rights_win.
        QSKIP("a worker that opens a file on Windows: tst_worker_rights_win");
#endif
        QCOMPARE(after.front(), before.front());
        QVERIFY(!QFileInfo::exists(scratch_.filePath(QStringLiteral("reached"))));
        return;
    }
    QVERIFY(after.front() != before.front());
    QVERIFY(wait_gone(before.front(), 10s));
    if (fault == hangs)
        QVERIFY(took >= limit);
}

// Every format, and codes whose text zbar converts through each of its character sets, read
// the same in a worker as by a reader in this process.
void Tst_picture_workers::the_worker_reads_what_the_reader_reads() {
    const QImage codes = forum_picture({group_qr("SameInWorker"),
                                        qr_code(QByteArray("caf\xe9 cr\xe8me")), // Latin-1
                                        qr_code(QByteArray("\x93\xfa\x96\x7b")), // Shift JIS
                                        qr_code_claiming_utf8(QByteArray("\xff\xfe bad")),
                                        ean13_code(QStringLiteral("690123456789"))});
    QList<QByteArray> pictures = in_every_format(codes, QSize(700, 1400));
    pictures.append(QByteArray("<html>no picture</html>"));
    pictures.append(png_bomb(4096, 4097));
    Check_workers workers(built_picture_worker(), 30s);
    Picture_reader reader;
    for (const QByteArray& picture : pictures) {
        Check_reply here;
        if (const std::optional<Grey_picture> grey = reader.decode_grey(picture)) {
            here.is_picture = true;
            here.symbols = scan_symbols(*grey);
        }
        const Check_workers::Result there = workers.check(picture);
        QCOMPARE(int(there.outcome), int(Check_workers::Outcome::read));
        QCOMPARE(there.reply.is_picture, here.is_picture);
        QCOMPARE(there.reply.symbols, here.symbols);
    }
    // One worker served them all.
    QCOMPARE(workers.idle_ids().size(), std::size_t{1});
}

// Every encoding, at a small size and at sizes that Qt converts on threads of its own: each
// gives its code through the worker, which starts no thread.
void Tst_picture_workers::the_worker_reads_every_encoding_data() {
    QTest::addColumn<QByteArray>("picture");
    for (const int side : {240, 1100}) {
        const QImage canvas = centred_on_white(group_qr("EveryEncoding"), QSize(side, side));
        for (const Encoding& encoding : every_encoding(canvas))
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 x %2").arg(encoding.name).arg(side)))
                << encoding.bytes;
    }
}

void Tst_picture_workers::the_worker_reads_every_encoding() {
    QFETCH(QByteArray, picture);
    Check_workers& workers = shared_check_workers(built_picture_worker(), 30s);
    const Check_workers::Result checked = workers.check(picture);
    QCOMPARE(int(checked.outcome), int(Check_workers::Outcome::read));
    QVERIFY(checked.reply.is_picture);
    QCOMPARE(byte_arrays(checked.reply.symbols),
             QList<QByteArray>{"https://weixin.qq.com/g/EveryEncoding"});
    // And as a reader in this process reads it.
    Picture_reader reader;
    const std::optional<Grey_picture> grey = reader.decode_grey(picture);
    QVERIFY(grey);
    QCOMPARE(scan_symbols(*grey), checked.reply.symbols);
}

// The window's close ends the program at once; a worker busy with a picture that hangs it
// ends with it.
void Tst_picture_workers::closing_the_program_ends_its_workers() {
    QProcess parent;
    parent.start(helper_program(QStringLiteral("worker_parent")),
                 {helper_program(QStringLiteral("faulty_picture_worker"))});
    QVERIFY(parent.waitForFinished(60000));
    QCOMPARE(parent.exitCode(), 0);
    bool ok = false;
    const long long worker = parent.readAllStandardOutput().trimmed().toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY2(wait_gone(worker, 10s), "the worker outlived the program");
}

void Tst_picture_workers::a_worker_runs_confined() {
#ifdef _WIN32
    QSKIP("the Windows worker's job, token and integrity level: tst_worker_rights_win");
#else
    Check_workers workers(built_picture_worker(), 30s);
    QCOMPARE(int(workers.check(jpeg_bytes(blank(100))).outcome), int(Check_workers::Outcome::read));
    const long long id = workers.idle_ids().at(0);
    const QString status =
        QString::fromLatin1(read_file(QStringLiteral("/proc/%1/status").arg(id)));
    QVERIFY2(status.contains(QStringLiteral("\nNoNewPrivs:\t1\n")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("\nSeccomp:\t2\n")), qPrintable(status));
    // Its standard error is a pipe the program reads, never the program's terminal.
    char error_target[256] = {};
    const QByteArray error_link = QFile::encodeName(QStringLiteral("/proc/%1/fd/2").arg(id));
    // (A worker that may not be dumped shows its descriptors to root alone.)
    if (readlink(error_link.constData(), error_target, sizeof error_target - 1) > 0)
        QVERIFY2(QByteArray(error_target).startsWith("pipe:"), error_target);
    else
        QCOMPARE(errno, EACCES);
    // Nothing of the program's but the pipe; beyond it only what the worker made for itself
    // (Qt's event descriptor), no file, pipe or socket.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(id));
    for (const QString& fd :
         fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[256] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        if (fd.toInt() > 2 && readlink(path.constData(), target, sizeof target - 1) > 0)
            QVERIFY2(QByteArray(target).startsWith("anon_inode:"), target);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Its address space may grow by the check's bound and a margin, no more.
    const QString limits =
        QString::fromLatin1(read_file(QStringLiteral("/proc/%1/limits").arg(id)));
    const QStringList row = limits.section(QStringLiteral("Max address space"), 1)
                                .section(QLatin1Char('\n'), 0, 0)
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(row.size() >= 2, qPrintable(limits));
    const qint64 soft = row[0].toLongLong();
    QVERIFY2(soft > 0, qPrintable(limits));
    const QStringList statm =
        QString::fromLatin1(read_file(QStringLiteral("/proc/%1/statm").arg(id)))
            .split(QLatin1Char(' '));
    const qint64 size = statm.at(0).toLongLong() * sysconf(_SC_PAGESIZE);
    QVERIFY2(soft - size <= (qint64{320} << 20), qPrintable(limits));
#endif
#endif
}

// A worker that cannot be started is told once, in the pane and a notice, and again only
// after one has started since; the pictures are skipped and nothing is left behind.
void Tst_picture_workers::without_a_worker_the_user_is_told_once() {
    Loopback_site site;
    const QString missing = site.work_dir() + QStringLiteral("/gone/lumotra-picture-worker");
    const Context ctx = context_with(site, missing, 30s);
    const QByteArray code = jpeg_bytes(forum_picture({group_qr("NoWorker")}));
    const QString told = no_worker_text.arg(QDir::toNativeSeparators(missing));
    for (int pass_number = 0; pass_number < 2; ++pass_number) {
        const Pass pass =
            run_pass(site, ctx, QStringLiteral("none%1").arg(pass_number), {code, code}, {});
        QStringList should_be = pass.addresses;
        if (pass_number == 0)
            should_be.insert(1, told);
        QCOMPARE(pass.log->lines(), should_be);
        QCOMPARE(pass.log->notices().size(), pass_number == 0 ? 1 : 0);
        if (pass_number == 0) {
            QCOMPARE(pass.log->notices().at(0).title, notice_title);
            QCOMPARE(pass.log->notices().at(0).message, told);
        }
        QCOMPARE(loose_files(), QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("img_ewm")));
    }
}

// A worker that ends before it says it is ready is no picture's fault: the user is told, once,
// as for a worker that is missing.
void Tst_picture_workers::a_worker_that_cannot_start_is_told_once_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("warm_up");
    QTest::newRow("a worker that ends as it warms up")
        << helper_program(QStringLiteral("faulty_picture_worker")) << QByteArray("exit");
    QTest::newRow("a program that is no worker")
        << helper_program(QStringLiteral("worker_parent")) << QByteArray();
}

void Tst_picture_workers::a_worker_that_cannot_start_is_told_once() {
    QFETCH(QString, program);
    QFETCH(QByteArray, warm_up);
    qputenv("LUMOTRA_TEST_WARM_UP", warm_up);
    const auto unset = qScopeGuard([] { qunsetenv("LUMOTRA_TEST_WARM_UP"); });
    Loopback_site site;
    const Context ctx = context_with(site, program, 30s);
    const QByteArray code = jpeg_bytes(forum_picture({group_qr("CannotStart")}));
    const QString told = no_worker_text.arg(QDir::toNativeSeparators(program));
    for (int pass_number = 0; pass_number < 2; ++pass_number) {
        const Pass pass =
            run_pass(site, ctx, QStringLiteral("cannot%1").arg(pass_number), {code, code}, {});
        QStringList should_be = pass.addresses;
        if (pass_number == 0)
            should_be.insert(1, told);
        QCOMPARE(pass.log->lines(), should_be);
        QCOMPARE(pass.log->notices().size(), pass_number == 0 ? 1 : 0);
        QCOMPARE(loose_files(), QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("img_ewm")));
    }
}

void Tst_picture_workers::a_worker_silent_before_it_is_ready_cannot_start() {
    qputenv("LUMOTRA_TEST_WARM_UP", "hang");
    const auto unset = qScopeGuard([] { qunsetenv("LUMOTRA_TEST_WARM_UP"); });
    Check_workers workers(helper_program(QStringLiteral("faulty_picture_worker")), 30s,
                          Check_workers::default_pictures_per_worker, 2s);
    const Check_workers::Result checked = workers.check(jpeg_bytes(blank(100)));
    QCOMPARE(int(checked.outcome), int(Check_workers::Outcome::no_worker));
    QVERIFY2(QString::fromStdString(checked.why).contains(QStringLiteral("ready")),
             checked.why.c_str());
    QVERIFY(workers.claim_telling(Check_workers::Outcome::no_worker));
    QVERIFY(workers.idle_ids().empty());
}

// A worker taken over by one picture answers for a few more at most: after its share it is
// replaced, its successor started a picture ahead (the least lead) and taking over at once.
void Tst_picture_workers::a_worker_serves_a_bounded_number_of_pictures() {
    Check_workers workers(built_picture_worker(), 30s, 3);
    const QByteArray picture = png_bytes(qr_code("https://example.com/bounded"));
    QList<QList<long long>> idle_after;
    for (int i = 0; i < 7; ++i) {
        const Check_workers::Result checked = workers.check(picture);
        QCOMPARE(int(checked.outcome), int(Check_workers::Outcome::read));
        QCOMPARE(byte_arrays(checked.reply.symbols),
                 QList<QByteArray>{"https://example.com/bounded"});
        // A successor starts on a thread of its own: it joins the idle ones soon after.
        std::vector<long long> idle = workers.idle_ids();
        for (const auto until = std::chrono::steady_clock::now() + 30s;
             (i == 1 || i == 4) && idle.size() < 2 && std::chrono::steady_clock::now() < until;
             idle = workers.idle_ids())
            std::this_thread::sleep_for(10ms);
        QList<long long> ids(idle.begin(), idle.end());
        std::sort(ids.begin(), ids.end());
        idle_after.append(ids);
    }
    QCOMPARE(idle_after[0].size(), 1);
    const long long a = idle_after[0][0];
    // Its second picture starts the successor; its third is its last.
    QCOMPARE(idle_after[1].size(), 2);
    QVERIFY(idle_after[1].contains(a));
    const long long b = idle_after[1][0] == a ? idle_after[1][1] : idle_after[1][0];
    QCOMPARE(idle_after[2], QList<long long>{b});
    QCOMPARE(idle_after[3], QList<long long>{b});
    QCOMPARE(idle_after[4].size(), 2);
    QVERIFY(idle_after[4].contains(b));
    const long long c = idle_after[4][0] == b ? idle_after[4][1] : idle_after[4][0];
    QCOMPARE(idle_after[5], QList<long long>{c});
    QCOMPARE(idle_after[6], QList<long long>{c});
    QVERIFY(wait_gone(a, 10s));
    QVERIFY(wait_gone(b, 10s));
}

// Whether a successor has said it is ready is asked with a deadline already passed: what has
// come by then is read, not dropped with the read's cancel.
void Tst_picture_workers::what_has_come_is_read_past_a_deadline() {
    const auto worker = Worker_process::start(built_picture_worker(), picture_bounds::max_memory);
    QVERIFY(worker);
    char byte = 0;
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::size_t got = 0;
    while (got == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        got = worker->receive(&byte, 1, std::chrono::steady_clock::now());
    }
    QCOMPARE(got, std::size_t{1});
    QCOMPARE(byte, check_messages::ready);
    // Nothing more has come: a passed deadline reads nothing, and takes nothing away.
    QCOMPARE(worker->receive(&byte, 1, std::chrono::steady_clock::now()), std::size_t{0});
    const QByteArray small = png_bytes(qr_code("https://example.com/after"));
    QVERIFY(worker->send(request_for(small), std::chrono::steady_clock::now() + 30s));
    Reply_reader reader;
    char buffer[4096];
    Reading reading = Reading::more;
    while (reading == Reading::more) {
        const std::size_t n =
            worker->receive(buffer, sizeof buffer, std::chrono::steady_clock::now() + 30s);
        QVERIFY(n > 0);
        std::size_t used = 0;
        reading = reader.feed(buffer, n, used);
    }
    QCOMPARE(int(reading), int(Reading::done));
    QCOMPARE(byte_arrays(reader.reply().symbols), QList<QByteArray>{"https://example.com/after"});
}

void Tst_picture_workers::replies_are_read_in_any_pieces() {
    const QByteArrayList symbols = {QByteArray("https://weixin.qq.com/g/x"), QByteArray(),
                                    QByteArray("\0\xff", 2)};
    const QByteArray whole = reply_bytes(true, symbols);
    for (int piece = 1; piece <= whole.size(); ++piece) {
        Reply_reader reader;
        Reading reading = Reading::more;
        for (int at = 0; at < whole.size(); at += piece) {
            QCOMPARE(int(reading), int(Reading::more));
            std::size_t used = 0;
            const int size = std::min<int>(piece, int(whole.size()) - at);
            reading = reader.feed(whole.constData() + at, std::size_t(size), used);
            QCOMPARE(used, std::size_t(size));
        }
        QCOMPARE(int(reading), int(Reading::done));
        QVERIFY(reader.reply().is_picture);
        QCOMPARE(byte_arrays(reader.reply().symbols), symbols);
    }
    Request_reader requests;
    const QByteArray picture = jpeg_bytes(blank(50));
    const QByteArray request = request_for(picture) + "next";
    std::size_t used = 0;
    QCOMPARE(int(requests.feed(request.constData(), std::size_t(request.size()), used)),
             int(Reading::done));
    QCOMPARE(used, std::size_t(request.size() - 4)); // the next request's bytes stay
    QCOMPARE(QByteArray::fromStdString(requests.take_picture()), picture);
}

// As a worker reads them: each picture left in place, then the reader reset. A shorter
// picture after a longer one is its own bytes alone; room past the kept bound goes back.
void Tst_picture_workers::one_reader_reads_requests_one_after_another() {
    const qsizetype room = qsizetype(Request_reader::kept_picture_room);
    const QList<QByteArray> pictures = {QByteArray(3000, 'a'), QByteArray(10, 'b'), QByteArray(),
                                        QByteArray(room + 1, 'c'), QByteArray(20, 'd')};
    Request_reader requests;
    for (const QByteArray& picture : pictures) {
        const QByteArray request = request_for(picture);
        // In two pieces, as a pipe may hand them over.
        const std::size_t first = std::size_t(request.size()) / 2;
        std::size_t used = 0;
        QCOMPARE(int(requests.feed(request.constData(), first, used)), int(Reading::more));
        QCOMPARE(used, first);
        QCOMPARE(int(requests.feed(request.constData() + first, request.size() - first, used)),
                 int(Reading::done));
        QCOMPARE(QByteArray::fromStdString(requests.picture()), picture);
        requests.reset();
        QVERIFY(requests.picture().empty());
        QCOMPARE_LE(requests.picture().capacity(), room);
    }
}

void Tst_picture_workers::malformed_messages_are_refused_data() {
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QByteArray>("bytes");
    const auto max = std::uint32_t(check_messages::max_reply_bytes);
    QTest::newRow("reply: unknown kind") << true << QByteArray("\x02", 1) + number(0);
    QTest::newRow("reply: more symbols than a reply holds")
        << true << QByteArray("\x01", 1) + number(max);
    QTest::newRow("reply: more symbols than a picture can show")
        << true << QByteArray("\x01", 1) + number(check_messages::max_symbols + 1);
    QTest::newRow("reply: a symbol longer than a reply")
        << true << QByteArray("\x01", 1) + number(1) + number(max);
    QTest::newRow("reply: symbols longer than a reply together")
        << true
        << QByteArray("\x01", 1) + number(2) + number(max / 2) + QByteArray(int(max / 2), 'x') +
               number(max / 2);
    QTest::newRow("reply: a length that wraps")
        << true << QByteArray("\x01", 1) + number(1) + number(0xFFFFFFFFu);
    // A first symbol that leaves `short_by` bytes of the bound, then a second symbol's header
    // and a length that, added to a sum already past the bound, would wrap.
    for (const int short_by : {9, 4, 3, 1, 0}) {
        const int first = int(max) - 9 - short_by;
        QTest::newRow(qPrintable(QStringLiteral("reply: a second symbol %1 bytes short of the "
                                                "bound, then a length of 0xFFFFFFF0")
                                     .arg(short_by)))
            << true
            << QByteArray("\x01", 1) + number(2) + number(std::uint32_t(first)) +
                   QByteArray(first, 'x') + number(0xFFFFFFF0u) + QByteArray(64, 'y');
    }
    QTest::newRow("request: larger than a picture may be")
        << false << number(check_messages::max_picture_bytes + 1);
}

// At the bounds and no further: a reply of exactly the bound's bytes, and of its symbols.
void Tst_picture_workers::replies_at_their_bounds_are_read() {
    const auto max = std::uint32_t(check_messages::max_reply_bytes);
    const QByteArray whole =
        QByteArray("\x01", 1) + number(1) + number(max - 9) + QByteArray(int(max - 9), 'x');
    QCOMPARE(std::size_t(whole.size()), check_messages::max_reply_bytes);
    Reply_reader reader;
    std::size_t used = 0;
    QCOMPARE(int(reader.feed(whole.constData(), std::size_t(whole.size()), used)),
             int(Reading::done));
    QCOMPARE(used, std::size_t(whole.size()));
    // The same with bounds of its own: one byte less refuses it.
    Reply_reader smaller(check_messages::max_reply_bytes - 1);
    QCOMPARE(int(smaller.feed(whole.constData(), std::size_t(whole.size()), used)),
             int(Reading::malformed));
    QByteArrayList symbols;
    for (std::uint32_t i = 0; i < check_messages::max_symbols; ++i)
        symbols.append(QByteArray("https://weixin.qq.com/g/a"));
    const QByteArray most = reply_bytes(true, symbols);
    QVERIFY(!most.isEmpty());
    Reply_reader all;
    QCOMPARE(int(all.feed(most.constData(), std::size_t(most.size()), used)), int(Reading::done));
    QCOMPARE(all.reply().symbols.size(), std::size_t{check_messages::max_symbols});
    Reply_reader fewer(check_messages::max_reply_bytes, check_messages::max_symbols - 1);
    QCOMPARE(int(fewer.feed(most.constData(), std::size_t(most.size()), used)),
             int(Reading::malformed));
}

void Tst_picture_workers::malformed_messages_are_refused() {
    QFETCH(bool, reply);
    QFETCH(QByteArray, bytes);
    std::size_t used = 0;
    Reading reading;
    if (reply) {
        Reply_reader reader;
        reading = reader.feed(bytes.constData(), std::size_t(bytes.size()), used);
        QVERIFY(reader.reply().symbols.empty());
    } else {
        Request_reader reader;
        reading = reader.feed(bytes.constData(), std::size_t(bytes.size()), used);
    }
    QCOMPARE(int(reading), int(Reading::malformed));
}

QTEST_GUILESS_MAIN(Tst_picture_workers)
#include "tst_picture_workers.moc"
