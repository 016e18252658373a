// What a picture worker may do on Windows, where Worker_process starts it: asked of a stand-in
// (tests/windows/worker_rights_probe.cpp) that confines itself and talks as the worker does,
// each answer set against what a plain child of the test may do. And the worker itself: it
// checks the largest picture the bounds let through inside its job.
#include "check_messages.h"
#include "code_pictures.h"
#include "picture_bounds.h"
#include "platform/worker_process.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <windows.h>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

namespace {

QString probe_program() {
    return helper_program(QStringLiteral("worker_rights_probe"));
}

// One request and its reply's symbols; "gone" when the worker went instead.
QList<QByteArray> ask(Worker_process& worker, const QByteArray& request,
                      std::chrono::milliseconds limit = 60s) {
    const Deadline deadline = std::chrono::steady_clock::now() + limit;
    if (!worker.send(encode_request(request), deadline))
        return {"gone"};
    Reply_reader reader;
    char buffer[16 * 1024];
    for (;;) {
        const std::size_t got = worker.receive(buffer, sizeof buffer, deadline);
        if (got == 0)
            return {"gone"};
        std::size_t used = 0;
        const Reading reading = reader.feed(buffer, got, used);
        if (reading == Reading::malformed)
            return {"malformed"};
        if (reading == Reading::done)
            return reader.reply().symbols;
    }
}

// A worker as the program's checks take it: started, and past the byte that says it is ready.
std::unique_ptr<Worker_process> started(const QString& program) {
    auto worker = Worker_process::start(program, lumotra::picture_bounds::max_memory);
    char byte = 0;
    if (worker && (worker->receive(&byte, 1, std::chrono::steady_clock::now() + 60s) != 1 ||
                   byte != check_messages::ready))
        worker.reset();
    return worker;
}

// What a plain child of the test answers to `command`.
QList<QByteArray> say(const QByteArray& command) {
    QProcess probe;
    QStringList arguments{QStringLiteral("say")};
    for (const QByteArray& part : command.split(' '))
        arguments.append(QString::fromUtf8(part));
    probe.start(probe_program(), arguments);
    if (!probe.waitForFinished(30000))
        return {};
    QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    lines.removeAll(QByteArray());
    return lines;
}

QList<QByteArray> values(const QList<QByteArray>& answer, const QByteArray& key) {
    QList<QByteArray> found;
    for (const QByteArray& line : answer)
        if (line.startsWith(key + '='))
            found.append(line.mid(key.size() + 1));
    return found;
}

QByteArray value(const QList<QByteArray>& answer, const QByteArray& key) {
    const QList<QByteArray> found = values(answer, key);
    return found.isEmpty() ? QByteArray() : found.first();
}

// A process of the test's own, opened to wait for it.
class Opened_process {
public:
    explicit Opened_process(long long id)
        : h_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION |
                             PROCESS_VM_READ,
                         FALSE, static_cast<DWORD>(id))) {}
    ~Opened_process() {
        if (h_)
            CloseHandle(h_);
    }
    Opened_process(const Opened_process&) = delete;
    Opened_process& operator=(const Opened_process&) = delete;
    bool ok() const { return h_ != nullptr; }
    HANDLE get() const { return h_; }
    bool ends_within(DWORD ms) const { return WaitForSingleObject(h_, ms) == WAIT_OBJECT_0; }
    // The memory it has committed for itself, as a job's process memory limit counts it.
    std::size_t committed_private() const {
        std::size_t total = 0;
        MEMORY_BASIC_INFORMATION region{};
        for (const char* at = nullptr;
             VirtualQueryEx(h_, at, &region, sizeof region) == sizeof region;
             at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
            if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
                total += region.RegionSize;
        }
        return total;
    }

private:
    HANDLE h_;
};

double ms_since(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

class Tst_worker_rights_win : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inherits_nothing_but_its_pipe();
    void ends_with_the_program();
    void a_crash_ends_it_at_once_data();
    void a_crash_ends_it_at_once();
    void the_pipe_keeps_its_deadline_and_breaks_with_the_worker();
    void runs_on_a_restricted_token();
    void runs_at_low_integrity();
    void runs_in_a_job_that_bounds_it();
    void the_worker_reads_the_largest_picture_within_its_job();
};

void Tst_worker_rights_win::inherits_nothing_but_its_pipe() {
    // As curl's sockets are: inheritable, and open while workers start.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    QVERIFY(event);
    const QByteArray request = "handle " + QByteArray::number(reinterpret_cast<qulonglong>(event));
    QCOMPARE(say(request), QList<QByteArray>{"handle=inherited"});
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QCOMPARE_NE(value(ask(*probe, request), "handle"), QByteArray("inherited"));
    CloseHandle(event);
}

void Tst_worker_rights_win::ends_with_the_program() {
    // A program that holds a worker and a plain child, killed as closing the window ends it.
    QProcess program;
    program.start(probe_program(), {QStringLiteral("host"), probe_program()});
    QVERIFY(program.waitForReadyRead(30000));
    const QList<QByteArray> ids = program.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(ids.size(), 2);
    const Opened_process worker(ids[0].toLongLong());
    const Opened_process plain_child(ids[1].toLongLong());
    QVERIFY(worker.ok());
    QVERIFY(plain_child.ok());
    QVERIFY(!worker.ends_within(0));
    program.kill(); // TerminateProcess
    QVERIFY(program.waitForFinished(10000));
    QVERIFY(worker.ends_within(5000));
    // Not that Windows ends a program's children with it: the plain child goes on.
    QVERIFY(!plain_child.ends_within(500));
    TerminateProcess(plain_child.get(), 0);
}

void Tst_worker_rights_win::a_crash_ends_it_at_once_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("access violation") << QByteArray("crash");
    QTest::newRow("abort") << QByteArray("abort");
    QTest::newRow("uncaught exception") << QByteArray("throw");
}

void Tst_worker_rights_win::a_crash_ends_it_at_once() {
    // No crash report, debugger or error box holds the worker (or writes into its pipe) until
    // the check's deadline: the program sees the pipe break at once.
    QFETCH(QByteArray, command);
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QVERIFY(!value(ask(*probe, "token"), "integrity").isEmpty());
    const Opened_process process(probe->id());
    QVERIFY(process.ok());
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(ask(*probe, command, 10s), QList<QByteArray>{"gone"});
    QCOMPARE_LT(timer.elapsed(), 5000);
    QVERIFY(process.ends_within(5000));
}

void Tst_worker_rights_win::the_pipe_keeps_its_deadline_and_breaks_with_the_worker() {
    const auto probe = started(probe_program());
    QVERIFY(probe);
    QVERIFY(!value(ask(*probe, "token"), "integrity").isEmpty());
    // Nothing asked, nothing comes: the read ends at its deadline, cancelled.
    char buffer[64];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(probe->receive(buffer, sizeof buffer, std::chrono::steady_clock::now() + 300ms),
             std::size_t{0});
    QCOMPARE_GE(timer.elapsed(), 290);
    QCOMPARE_LT(timer.elapsed(), 3000);
    // The cancelled read took nothing: the next exchange goes as ever.
    QVERIFY(!value(ask(*probe, "token"), "integrity").isEmpty());
    // A worker that ends breaks the pipe: both ways fail at once, not at the deadline.
    const QByteArray exit = encode_request("exit");
    QVERIFY(probe->send(exit, std::chrono::steady_clock::now() + 10s));
    timer.restart();
    QCOMPARE(probe->receive(buffer, sizeof buffer, std::chrono::steady_clock::now() + 30s),
             std::size_t{0});
    QVERIFY(!probe->send(exit, std::chrono::steady_clock::now() + 30s));
    QCOMPARE_LT(timer.elapsed(), 5000);
}

void Tst_worker_rights_win::runs_on_a_restricted_token() {
    const QList<QByteArray> own = say("token");
    QVERIFY(!values(own, "privilege").isEmpty());
    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QList<QByteArray> token = ask(*probe, "token");
    // Deny-only, or absent for a user who is no administrator.
    QVERIFY2(value(token, "admins") != "enabled", value(token, "admins"));
    if (running_under_wine() && values(token, "privilege") == values(own, "privilege"))
        QSKIP("Wine keeps every privilege in a restricted token: NtFilterToken ignores "
              "DISABLE_MAX_PRIVILEGE (the Administrators group it does make deny-only)");
    for (const QByteArray& privilege : values(token, "privilege"))
        QCOMPARE(privilege, QByteArray("SeChangeNotifyPrivilege"));
}

void Tst_worker_rights_win::runs_at_low_integrity() {
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray write =
        "write " +
        QDir::toNativeSeparators(folder.filePath(QStringLiteral("by-worker.txt"))).toUtf8();
    const QList<QByteArray> own = say("token");
    QCOMPARE(say(write), QList<QByteArray>{"write=ok"});
    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QList<QByteArray> token = ask(*probe, "token");
    if (running_under_wine() && value(token, "integrity") == value(own, "integrity"))
        QSKIP("Wine runs the worker at its parent's integrity: its NtSetInformationToken takes "
              "TokenIntegrityLevel and keeps nothing");
    QCOMPARE(value(token, "integrity"), QByteArray::number(SECURITY_MANDATORY_LOW_RID));
    // Where the user's programs write, a low-integrity worker may not.
    QCOMPARE(ask(*probe, write), QList<QByteArray>{"write=error 5"});
}

void Tst_worker_rights_win::runs_in_a_job_that_bounds_it() {
    QCOMPARE(say("child"), QList<QByteArray>{"child=ok"});
    QCOMPARE(say("allocate 400"), QList<QByteArray>{"allocate=ok"});
    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QList<QByteArray> job = ask(*probe, "job");
    QCOMPARE(value(job, "in_job"), QByteArray("1"));
    const QList<QByteArray> child = ask(*probe, "child");
    if (running_under_wine() && value(job, "limit_flags") == "0" && child[0] == "child=ok")
        QSKIP("Wine puts the worker in its job and ends it with the job, but keeps none of the "
              "job's limits: it answers no limits, and the worker starts a child and commits "
              "400 MB");
    constexpr unsigned long long limits =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    QCOMPARE(value(job, "limit_flags").toULongLong() & limits, limits);
    QCOMPARE(value(job, "active_processes"), QByteArray("1"));
    QCOMPARE(value(job, "ui"), QByteArray::number(JOB_OBJECT_UILIMIT_ALL));
    // Its memory: the check's bound and room, far below what a bomb would take.
    const unsigned long long memory = value(job, "process_memory").toULongLong();
    QCOMPARE_GE(memory, picture_bounds::max_memory + (64ull << 20));
    QCOMPARE_LT(memory, 400ull << 20);
    // ERROR_NOT_ENOUGH_QUOTA (1816) as Windows documents it; any refusal will do.
    QVERIFY2(value(child, "child").startsWith("error"), child.join(' ').constData());
    QVERIFY(value(ask(*probe, "allocate 400"), "allocate").startsWith("error"));
}

void Tst_worker_rights_win::the_worker_reads_the_largest_picture_within_its_job() {
    // What the job's memory limit was chosen by: the worker's own commit once it has warmed
    // up, and the largest picture's check on top of it. And what a worker costs to start.
    QElapsedTimer timer;
    timer.start();
    const auto worker = started(built_picture_worker());
    QVERIFY(worker);
    const double start_ms = ms_since(timer);
    const QByteArray small = png_bytes(qr_code("https://example.com/small"));
    timer.restart();
    QCOMPARE(ask(*worker, small), QList<QByteArray>{"https://example.com/small"});
    const double first_ms = ms_since(timer);
    timer.restart();
    QCOMPARE(ask(*worker, small), QList<QByteArray>{"https://example.com/small"});
    const double next_ms = ms_since(timer);
    const Opened_process process(worker->id());
    QVERIFY(process.ok());
    const std::size_t idle = process.committed_private();
    QVERIFY(idle > 0);

    // 4096 x 4096, a code on a white page with a noisy border that keeps the PNG's bytes
    // within what the bounds ask of a picture this large.
    const QImage code = qr_code("https://example.com/largest", 12);
    QImage page = noise_with_code(4096, 4096, code, 1600);
    const QByteArray largest = png_bytes(page);
    QVERIFY(pixels_within_bounds(4096, 4096, largest.size()));
    timer.restart();
    QCOMPARE(ask(*worker, largest), QList<QByteArray>{"https://example.com/largest"});
    const double largest_ms = ms_since(timer);
    qInfo("start %.1f ms, first check (the worker loading and warming up) %.1f ms, next small "
          "check %.1f ms, idle commit %.1f MB, the largest picture (%.1f MB of PNG) %.0f ms",
          start_ms, first_ms, next_ms, double(idle) / (1 << 20), double(largest.size()) / (1 << 20),
          largest_ms);

    const auto probe = started(probe_program());
    QVERIFY(probe);
    const QList<QByteArray> job = ask(*probe, "job");
    if (running_under_wine() && value(job, "limit_flags") == "0")
        QSKIP("Wine answers no limits of the worker's job: the room above the worker's own "
              "commit is not known here");
    const std::size_t memory = value(job, "process_memory").toULongLong();
    QCOMPARE_GE(memory, idle + picture_bounds::max_memory + (32u << 20));
}

QTEST_GUILESS_MAIN(Tst_worker_rights_win)
#include "tst_worker_rights_win.moc"
