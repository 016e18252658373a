// What a picture worker taken over by a hostile picture can do to the program. A stand-in
// (support/standin_worker.cpp) speaks the worker's messages and answers as such a worker would:
// past the reply's bounds, when no answer is due, with thousands of codes, on its standard
// error, or ending as a worker whose walls the system refused. The program reads each of them
// as a stranger's bytes: nothing past a bound, nothing it did not ask for, one copy of a picture,
// and a notice that says what failed.
#include "check_messages.h"
#include "check_workers.h"
#include "code_pictures.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_check.h"
#include "process_ends.h"
#include "process_memory.h"
#include "recording_log.h"
#include "site_pages.h"
#include "test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include "captured_errors.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

const QDate today(2026, 12, 16);
const QString folder_date = QStringLiteral("2026-12-16");
const QString tail = QStringLiteral("2026-12-3");
const QByteArray group_link = "https://weixin.qq.com/g/StandIn";

QString standin() {
    return helper_program(QStringLiteral("standin_worker"));
}

// The stand-in answers as `mode` says, from its next start on (it reads its environment as it
// starts).
void standin_mode(const QByteArray& mode) {
    qputenv("LUMOTRA_TEST_STANDIN", mode);
    qputenv("LUMOTRA_TEST_STANDIN_LINK", group_link);
}

QByteArray blank_jpeg() {
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    return jpeg_bytes(image);
}

// One pass over `pictures`, checked by `worker` with its own pool: `limit` tells the pools of
// the process apart.
std::shared_ptr<Recording_log> pass_over(Loopback_site& site, const QString& worker,
                                         std::chrono::milliseconds limit, const QString& name,
                                         const QByteArrayList& pictures, QStringList& addresses) {
    Settings settings = site.settings();
    settings.picture_worker = worker;
    settings.picture_check_limit = limit;
    const Context ctx = make_context(settings, std::make_shared<Test_clock>(today));
    QString block;
    for (int i = 0; i < pictures.size(); ++i) {
        const QString sign = picture_sign(name + QString::number(i));
        site.add_picture(sign, pictures[i]);
        addresses.append(picture_address(site.pictures().base(), sign));
        block += picture_markup(site.pictures().base(), sign);
    }
    auto log = std::make_shared<Recording_log>();
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, log);
    return log;
}

QStringList saved_names() {
    return QDir(QStringLiteral("img_ewm/") + folder_date).entryList(QDir::Files);
}

QStringList loose_files() {
    return QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Ends process `id` from outside, as the system might; false when this test may not.
bool end_process(long long id) {
#ifdef _WIN32
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
    if (!process)
        return false;
    const bool ended = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return ended;
#else
    return kill(static_cast<pid_t>(id), SIGKILL) == 0;
#endif
}

#ifndef _WIN32
// The bytes this process has written so far, as the kernel counts them.
qint64 bytes_written() {
    const QByteArray io = read_file(QStringLiteral("/proc/self/io"));
    const qsizetype at = io.indexOf("wchar:");
    return at < 0 ? -1 : io.mid(at + 6, io.indexOf('\n', at) - at - 6).trimmed().toLongLong();
}

QByteArrayList lines_of(const QByteArray& text) {
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
#endif

} // namespace

class Tst_hostile_workers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void a_reply_past_its_bound_ends_its_worker_at_once();
    void an_answer_not_asked_for_ends_its_worker_data();
    void an_answer_not_asked_for_ends_its_worker();
    void a_worker_that_says_more_than_ready_cannot_start();
    void a_picture_with_several_group_codes_is_copied_once();
    void a_reply_at_the_symbol_bound_copies_the_picture_once();
    void a_refused_wall_is_told_as_such_once();
    void a_failed_start_waits_before_the_next();
#ifndef _WIN32
    void worker_lines_are_marked_printable_and_bounded();
    void a_worker_not_confined_as_built_gets_no_picture();
    void a_worker_inherits_no_descriptor_from_its_start();
#endif
};

void Tst_hostile_workers::initTestCase() {
    http_global_init();
    QVERIFY(QFileInfo::exists(standin()));
}

void Tst_hostile_workers::cleanup() {
    qunsetenv("LUMOTRA_TEST_STANDIN");
    qunsetenv("LUMOTRA_TEST_STANDIN_LINK");
}

// A first symbol that leaves 3 bytes of the bound, then a header and a length that, added to a
// sum past the bound, would wrap: the reply is refused at that header, not read for gigabytes.
void Tst_hostile_workers::a_reply_past_its_bound_ends_its_worker_at_once() {
    standin_mode("wrap");
    Check_workers workers(standin(), 30s);
    const std::size_t before = resident_bytes();
    const Check_workers::Result checked = workers.check(blank_jpeg());
    QCOMPARE(int(checked.outcome), int(Check_workers::Outcome::failed));
    QVERIFY2(QString::fromStdString(checked.why).contains(QStringLiteral("malformed")),
             checked.why.c_str());
    // The reply's bound and a little: not the gigabytes the stand-in goes on sending.
    const std::size_t grown = resident_bytes() > before ? resident_bytes() - before : 0;
    qInfo("the program grew by %zu bytes; the worker ended: %s", grown, checked.why.c_str());
    QVERIFY2(grown < check_messages::max_reply_bytes * 4, qPrintable(QString::number(grown)));
}

void Tst_hostile_workers::an_answer_not_asked_for_ends_its_worker_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("idle_ms");  // how long the worker stays idle between the pictures
    QTest::addColumn<QString>("told"); // what the developers' line says of it
    // A second reply, with a group link, 300 ms after the first.
    QTest::newRow("a reply after its reply")
        << QByteArray("late") << 800 << QStringLiteral("wrote, or ended, when no answer was due");
    QTest::newRow("a worker that spins while idle")
        << QByteArray("spin") << 2000 << QStringLiteral("of processor time while idle");
}

// The worker that answered the first picture is ended before the second, which a new worker
// checks: its "no code" is what the second picture gets, not the first worker's group link.
void Tst_hostile_workers::an_answer_not_asked_for_ends_its_worker() {
    QFETCH(QByteArray, mode);
    QFETCH(int, idle_ms);
    QFETCH(QString, told);
#ifdef _WIN32
    if (mode == "spin")
        LUMOTRA_SKIP_UNDER_WINE_IF(true, "Wine's GetProcessTimes tells no other process's "
                                         "processor time: a child that spins for 1.5 s reads as "
                                         "0 ms of user time, and a worker's spin cannot be seen");
#endif
    standin_mode(mode);
    Loopback_site site;
    const auto limit = std::chrono::milliseconds(30'000 + idle_ms); // a pool of this row's own
    Check_workers& workers = shared_check_workers(standin(), limit);
    QStringList addresses;
    pass_over(site, standin(), limit, QStringLiteral("first") + QString::fromLatin1(mode),
              {blank_jpeg()}, addresses);
    const std::vector<long long> first = workers.idle_ids();
    QCOMPARE(first.size(), std::size_t{1});
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
#ifndef _WIN32
    Captured_errors errors;
#endif
    const auto log =
        pass_over(site, standin(), limit, QStringLiteral("second") + QString::fromLatin1(mode),
                  {blank_jpeg()}, addresses);
    QCOMPARE(log->lines(), addresses.mid(1));
    QVERIFY(log->notices().isEmpty());
    QVERIFY(!QFileInfo::exists(QStringLiteral("img_ewm")));
    QCOMPARE(loose_files(), QStringList());
    const std::vector<long long> second = workers.idle_ids();
    QCOMPARE(second.size(), std::size_t{1});
    QVERIFY(second.front() != first.front());
    QVERIFY(wait_gone(first.front(), 10s));
#ifndef _WIN32
    const QString said = errors.text();
    const QString ended = QStringLiteral("picture worker %1 ended: ").arg(first.front());
    const QStringList lines = said.split(QLatin1Char('\n')).filter(ended);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(told), qPrintable(lines[0]));
#endif
}

// Its ready byte and, in the same breath, a reply: the worker cannot work.
void Tst_hostile_workers::a_worker_that_says_more_than_ready_cannot_start() {
    standin_mode("ready-and-more");
    Check_workers workers(standin(), 30s);
    const Check_workers::Result checked = workers.check(blank_jpeg());
    QCOMPARE(int(checked.outcome), int(Check_workers::Outcome::no_worker));
    QVERIFY2(QString::fromStdString(checked.why).contains(QStringLiteral("more than")),
             checked.why.c_str());
    QVERIFY(checked.reply.symbols.empty());
    QVERIFY(workers.idle_ids().empty());
}

// Three group codes read by the real worker: three lines, one copy.
void Tst_hostile_workers::a_picture_with_several_group_codes_is_copied_once() {
    Loopback_site site;
    const QByteArray picture = png_bytes(
        forum_picture({group_qr("CopyOnceA"), group_qr("CopyOnceB"), group_qr("CopyOnceC")}));
    QStringList addresses;
    const auto log =
        pass_over(site, built_picture_worker(), 30s, QStringLiteral("three"), {picture}, addresses);
    const QStringList names = saved_names();
    QCOMPARE(names.size(), 1);
    QCOMPARE(read_file(QStringLiteral("img_ewm/") + folder_date + QLatin1Char('/') + names[0]),
             picture);
    QCOMPARE(log->lines(), (QStringList{addresses[0], group_code_found + names[0],
                                        group_code_found + names[0], group_code_found + names[0]}));
    QCOMPARE(loose_files(), QStringList());
}

// As many group codes as a reply may hold: as many lines, one copy, and the picture's bytes
// written about twice (its temporary file and its copy), not once a code.
void Tst_hostile_workers::a_reply_at_the_symbol_bound_copies_the_picture_once() {
    standin_mode("codes:" + QByteArray::number(check_messages::max_symbols));
    Loopback_site site;
    QByteArray picture = blank_jpeg();
    picture += QByteArray(64 * 1024, 'p'); // the stand-in reads no picture
    QStringList addresses;
#ifndef _WIN32
    const qint64 written_before = bytes_written();
#endif
    const auto log =
        pass_over(site, standin(), 30'100ms, QStringLiteral("bound"), {picture}, addresses);
#ifndef _WIN32
    const qint64 written = bytes_written() - written_before;
    qInfo("%lld bytes written for a picture of %lld bytes with %u group codes", written,
          qint64(picture.size()), check_messages::max_symbols);
    QVERIFY2(written < 16 * picture.size() + (4 << 20), qPrintable(QString::number(written)));
#endif
    const QStringList names = saved_names();
    QCOMPARE(names.size(), 1);
    QCOMPARE(read_file(QStringLiteral("img_ewm/") + folder_date + QLatin1Char('/') + names[0]),
             picture);
    QCOMPARE(log->count(group_code_found + names[0]), int(check_messages::max_symbols));
    QCOMPARE(log->lines().size(), int(check_messages::max_symbols) + 1);
    QCOMPARE(loose_files(), QStringList());
}

// A worker that ends as one whose walls the system refused: the user reads that, once, and not
// that the program should be unpacked again; the pictures are skipped, nothing is left.
void Tst_hostile_workers::a_refused_wall_is_told_as_such_once() {
    standin_mode("refuse");
    Loopback_site site;
    for (int pass_number = 0; pass_number < 2; ++pass_number) {
        QStringList addresses;
        const auto log =
            pass_over(site, standin(), 30'200ms, QStringLiteral("refused%1").arg(pass_number),
                      {blank_jpeg(), blank_jpeg()}, addresses);
        QStringList should_be = addresses;
        if (pass_number == 0)
            should_be.insert(1, walls_refused_text);
        QCOMPARE(log->lines(), should_be);
        QCOMPARE(log->notices().size(), pass_number == 0 ? 1 : 0);
        if (pass_number == 0) {
            QCOMPARE(log->notices().at(0).title, notice_title);
            QCOMPARE(log->notices().at(0).message, walls_refused_text);
        }
        QCOMPARE(loose_files(), QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("img_ewm")));
    }
}

// After a start that failed the next waits 1 s, then twice as long each time, up to a minute;
// the pictures in between start nothing. A worker that starts ends the wait.
void Tst_hostile_workers::a_failed_start_waits_before_the_next() {
    standin_mode("refuse");
    auto now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    Check_workers workers(standin(), 30s, Check_workers::default_pictures_per_worker,
                          Check_workers::start_limit, [now] { return *now; });
    const auto tried = [&workers] {
        const Check_workers::Result checked = workers.check(blank_jpeg());
        if (checked.outcome != Check_workers::Outcome::walls_refused)
            return QStringLiteral("outcome %1: %2")
                .arg(int(checked.outcome))
                .arg(QString::fromStdString(checked.why));
        return QString::fromStdString(checked.why).contains(QStringLiteral("waiting"))
                   ? QStringLiteral("held back")
                   : QStringLiteral("tried");
    };
    QCOMPARE(tried(), QStringLiteral("tried"));
    for (const int seconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
        *now += std::chrono::seconds(seconds) - 1ms;
        QCOMPARE(tried(), QStringLiteral("held back"));
        *now += 1ms;
        QCOMPARE(tried(), QStringLiteral("tried"));
    }
    // A worker that starts; once it is gone, a start that fails waits 1 s again.
    standin_mode("quiet");
    *now += 60s;
    QCOMPARE(int(workers.check(blank_jpeg()).outcome), int(Check_workers::Outcome::read));
    const std::vector<long long> idle = workers.idle_ids();
    QCOMPARE(idle.size(), std::size_t{1});
    if (!end_process(idle.front()))
        QSKIP("this system does not let the test end a confined worker");
    QVERIFY(wait_gone(idle.front(), 10s));
    standin_mode("refuse");
    QCOMPARE(tried(), QStringLiteral("tried"));
    *now += 999ms;
    QCOMPARE(tried(), QStringLiteral("held back"));
    *now += 1ms;
    QCOMPARE(tried(), QStringLiteral("tried"));
}

#ifndef _WIN32
// Two workers that write while idle, far more than their budget: forged lines of the program's,
// escapes raw and encoded, bytes not UTF-8. Each line on the program's standard error is marked
// as its worker's and printable; each worker gets its budget, and one line says the rest went.
void Tst_hostile_workers::worker_lines_are_marked_printable_and_bounded() {
    standin_mode("noise");
    Captured_errors errors;
    Check_workers one(standin(), 30s), other(standin(), 30s);
    QCOMPARE(int(one.check(blank_jpeg()).outcome), int(Check_workers::Outcome::read));
    QCOMPARE(int(other.check(blank_jpeg()).outcome), int(Check_workers::Outcome::read));
    const long long ids[] = {one.idle_ids().at(0), other.idle_ids().at(0)};
    const auto dropped = [](long long id) {
        return QByteArray("picture worker ") + QByteArray::number(id) + " wrote more than 64 KiB";
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    QByteArray said;
    do {
        std::this_thread::sleep_for(20ms);
        said = errors.so_far();
    } while ((!said.contains(dropped(ids[0])) || !said.contains(dropped(ids[1]))) &&
             std::chrono::steady_clock::now() < until);
    std::this_thread::sleep_for(200ms); // nothing more comes after the line that says so
    said = errors.so_far();
    for (const long long id : ids) {
        const QByteArray mark = "picture worker " + QByteArray::number(id) + ": ";
        qsizetype text = 0;
        int marks = 0;
        for (const QByteArray& line : lines_of(said)) {
            if (line.startsWith(mark)) {
                text += line.size() - mark.size() + 1;
                ++marks;
            }
        }
        QVERIFY2(marks > 0, said.left(2000).constData());
        QVERIFY2(text <= qsizetype(64 * 1024), qPrintable(QString::number(text)));
        QCOMPARE(said.count(dropped(id)), 1);
    }
    for (const QByteArray& line : lines_of(said))
        QVERIFY2(line.startsWith("picture worker "), line.left(200).constData());
    QVERIFY(!said.contains("\nlumotra: "));
    // Printable UTF-8 alone: no C0 control but the line feeds, no DEL, no C1 control raw or
    // encoded, nothing that is not UTF-8.
    QCOMPARE(QString::fromUtf8(said).toUtf8(), said);
    for (const char c : said) {
        const auto u = static_cast<unsigned char>(c);
        QVERIFY2((u >= 0x20 || u == '\n') && u != 0x7F, qPrintable(QString::number(u)));
    }
    const QString text = QString::fromUtf8(said);
    for (const QChar c : text)
        QVERIFY(c.unicode() < 0x80 || c.unicode() > 0x9F);
}
#endif

#ifndef _WIN32
// A worker that says it is ready without its filter: the program reads its status from
// outside, gives it no picture, and tells the user that the walls were refused, once.
void Tst_hostile_workers::a_worker_not_confined_as_built_gets_no_picture() {
    standin_mode("unconfined");
    {
        Check_workers workers(standin(), 30s);
        const Check_workers::Result checked = workers.check(blank_jpeg());
        QCOMPARE(int(checked.outcome), int(Check_workers::Outcome::walls_refused));
        QVERIFY2(
            QString::fromStdString(checked.why)
                .contains(QStringLiteral("not confined as built: it has no system-call filter")),
            checked.why.c_str());
        QVERIFY(workers.idle_ids().empty());
    }
    Loopback_site site;
    QStringList addresses;
    const auto log = pass_over(site, standin(), 30'300ms, QStringLiteral("unconfined"),
                               {blank_jpeg(), blank_jpeg()}, addresses);
    QCOMPARE(log->lines(), (QStringList{addresses[0], walls_refused_text, addresses[1]}));
    QCOMPARE(log->notices().size(), 1);
    QVERIFY(!QFileInfo::exists(QStringLiteral("img_ewm")));
}

// A descriptor of the program's that does not close on exec, held as a worker starts: the
// worker's main finds none, before its loader and constructors could have used it.
void Tst_hostile_workers::a_worker_inherits_no_descriptor_from_its_start() {
    standin_mode("descriptors");
    const int held = open("/dev/null", O_RDONLY); // no O_CLOEXEC
    QVERIFY(held > STDERR_FILENO);
    const auto close_held = qScopeGuard([held] { close(held); });
    Captured_errors errors;
    Check_workers workers(standin(), 30s);
    QCOMPARE(int(workers.check(blank_jpeg()).outcome), int(Check_workers::Outcome::read));
    const auto until = std::chrono::steady_clock::now() + 30s;
    QByteArray said;
    while (!(said = errors.so_far()).contains("descriptors held:") &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const QByteArray mark =
        "picture worker " + QByteArray::number(workers.idle_ids().at(0)) + ": descriptors held:";
    QVERIFY2(said.contains(mark + '\n'), said.constData());
}
#endif

QTEST_GUILESS_MAIN(Tst_hostile_workers)
#include "tst_hostile_workers.moc"
