// The walls a picture worker stands in once confined, on Linux. A test build of the worker
// whose zbar makes one forbidden system call a picture (support/forbidden_calls.cpp) shows each
// call refused, or the worker ended, and nothing outside it changed: a file's mode, times and
// attributes, another process, SysV and POSIX objects, a terminal's input, the worker's own
// ties to its parent and to its user. The real worker, confined, still reads every kind of
// picture as this process does.
#include "captured_errors.h"
#include "character_set_codes.h"
#include "check_workers.h"
#include "forbidden_calls.h"
#include "i386_call.h"
#include "picture_files.h"
#include "picture_scan.h"
#include "process_ends.h"
#include "sandbox/worker_namespaces_linux.h"
#include "started_worker.h"
#include "symbol_lists.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mqueue.h>
#include <optional>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(lumotra::test::Forbidden_call)

namespace {

// A worker ended by a fault: SIGSEGV, or however a sanitizer's handler of it ends the process
// (ASan's exits 1; ThreadSanitizer's, in a confined worker, ends by SIGILL).
constexpr int ended_by_a_fault = 0;

// 0 when a process of the test's, unconfined, makes a 32-bit call and lives; else the signal
// that ended it; -1 when no such process could be started (the row then expects the filter's
// SIGSYS, as on a kernel that takes the call).
int how_a_plain_process_ends_a_32_bit_call() {
    const pid_t child = fork();
    if (child == 0) {
        // Ended by the kernel's signal, not by the test's crash report or a sanitizer's: set
        // by the raw call, which no sanitizer intercepts.
        const struct {
            void (*handler)(int) = SIG_DFL;
            unsigned long flags = 0;
            void (*restorer)() = nullptr;
            unsigned long mask = 0;
        } plain_end;
        syscall(SYS_rt_sigaction, SIGSEGV, &plain_end, nullptr, sizeof plain_end.mask);
        _exit(i386_getpid() == getpid() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

QImage blank(int width) {
    QImage image(width, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

QByteArray picture_calling(Forbidden_call call) {
    return jpeg_bytes(blank(first_forbidden_width + static_cast<int>(call)));
}

QByteArray first_line(const QByteArray& text) {
    const qsizetype end = text.indexOf('\n');
    return end < 0 ? text : text.left(end);
}

Worker_start starting(const QString& program) {
    Worker_start start;
    start.program = program;
    return start;
}

QByteArray line_of(Forbidden_call call) {
    return "forbidden call " + QByteArray::number(static_cast<int>(call)) + ": ";
}

// The result and errno the worker told for `call`; nothing when it told none.
std::optional<std::pair<long, int>> outcome_of(const QByteArray& output, Forbidden_call call) {
    const QByteArray start = line_of(call);
    const qsizetype at = output.indexOf(start);
    if (at < 0)
        return std::nullopt;
    const QList<QByteArray> numbers =
        first_line(output.mid(at + start.size())).trimmed().split(' ');
    if (numbers.size() != 2)
        return std::nullopt;
    return std::pair{numbers[0].toLong(), numbers[1].toInt()};
}

QByteArray status_line(long long id, const QByteArray& field) {
    const QByteArray status = read_file(QStringLiteral("/proc/%1/status").arg(id));
    const qsizetype at = status.indexOf('\n' + field + ':');
    return at < 0 ? QByteArray() : first_line(status.mid(at + 1));
}

QString file_state(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (stat(name.constData(), &info) != 0)
        return QStringLiteral("file: gone");
    QString out = QStringLiteral("file: mode %1, written %2.%3, changed %4.%5, attributes")
                      .arg(info.st_mode, 0, 8)
                      .arg(info.st_mtim.tv_sec)
                      .arg(info.st_mtim.tv_nsec)
                      .arg(info.st_ctim.tv_sec)
                      .arg(info.st_ctim.tv_nsec);
    char names[1024] = {};
    const ssize_t size = listxattr(name.constData(), names, sizeof names);
    for (const QByteArray& attribute : QByteArray(names, size > 0 ? size : 0).split('\0')) {
        if (attribute.isEmpty())
            continue;
        char value[64] = {};
        const ssize_t length =
            getxattr(name.constData(), attribute.constData(), value, sizeof value);
        out += QStringLiteral(" %1=%2").arg(QString::fromLatin1(attribute),
                                            QString::fromLatin1(value, length > 0 ? length : 0));
    }
    return out;
}

QString process_state(long long id) {
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(id));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 17 || fields[0] == "Z" || fields[0] == "X")
        return QStringLiteral("other process: gone");
    // Field 19 of the whole line, the nice value; a signal still pending shows as pending.
    return QStringLiteral("other process: nice %1, %2, %3, %4")
        .arg(QString::fromLatin1(fields[16]),
             QString::fromLatin1(status_line(id, "SigPnd").simplified()),
             QString::fromLatin1(status_line(id, "ShdPnd").simplified()),
             QString::fromLatin1(status_line(id, "Cpus_allowed_list").simplified()));
}

QString queue_name(int key) {
    return QString::asprintf(queue_name_format, key);
}

QString objects_under(int key) {
    const bool shared = shmget(key, 0, 0) >= 0;
    const bool messages = msgget(key, 0) >= 0;
    const bool semaphores = semget(key, 0, 0) >= 0;
    const mqd_t queue = mq_open(QFile::encodeName(queue_name(key)).constData(), O_RDONLY);
    if (queue != mqd_t(-1))
        mq_close(queue);
    return QStringLiteral("SysV memory %1, messages %2, semaphores %3; POSIX queue %4")
        .arg(shared)
        .arg(messages)
        .arg(semaphores)
        .arg(queue != mqd_t(-1));
}

void remove_objects_under(int key) {
    if (const int id = shmget(key, 0, 0); id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    if (const int id = msgget(key, 0); id >= 0)
        msgctl(id, IPC_RMID, nullptr);
    if (const int id = semget(key, 0, 0); id >= 0)
        semctl(id, 0, IPC_RMID);
    mq_unlink(QFile::encodeName(queue_name(key)).constData());
}

// Who the worker is, and to whom its /proc files belong: root's while it may not be dumped.
QString worker_ties(long long id) {
    struct stat info {};
    const bool listed =
        stat(QStringLiteral("/proc/%1/status").arg(id).toLocal8Bit().constData(), &info) == 0;
    return QStringLiteral("worker: %1, %2, /proc owned by %3")
        .arg(QString::fromLatin1(status_line(id, "Uid").simplified()),
             QString::fromLatin1(status_line(id, "Gid").simplified()),
             listed ? QString::number(info.st_uid) : QStringLiteral("nobody"));
}

// The answers of the worker's filter (sandbox/worker_call_filter.h).
constexpr int unknown_call = ENOSYS;    // a call it never makes
constexpr int refused_argument = EPERM; // a call it makes, with what it never asks

} // namespace

class Tst_worker_walls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void text_in_every_character_set_reads_in_a_confined_worker_data();
    void text_in_every_character_set_reads_in_a_confined_worker();
    void the_fuzz_corpus_reads_the_same_in_a_confined_worker_data();
    void the_fuzz_corpus_reads_the_same_in_a_confined_worker();
    void a_forbidden_call_is_refused_and_changes_nothing_data();
    void a_forbidden_call_is_refused_and_changes_nothing();
    void a_call_that_ends_the_worker_changes_nothing_data();
    void a_call_that_ends_the_worker_changes_nothing();
    void a_confined_worker_leaves_no_core_and_is_not_dumpable();
    void a_worker_stands_alone_in_namespaces_of_its_own();
    void without_close_range_a_worker_still_closes_what_it_inherited();

private:
    QStringList outside() const;
    QString forbidden_calls_worker() const {
        return helper_program(QStringLiteral("forbidden_calls_worker"));
    }

    QTemporaryDir scratch_;
    QString file_;
    int key_ = 0;
    std::unique_ptr<Check_workers> workers_;
    std::vector<long long> serving_; // the one worker that reads every kind of picture
    std::unique_ptr<QProcess> other_;
};

void Tst_worker_walls::initTestCase() {
    QVERIFY(scratch_.isValid());
    file_ = scratch_.filePath(QStringLiteral("held"));
    QVERIFY(write_plain(file_, "a file the worker must leave as it is"));
    QVERIFY(QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner));
    // Where the file system keeps no attributes the file has none to lose.
    (void)setxattr(QFile::encodeName(file_).constData(), kept_attribute, "kept", 4, 0);
    key_ = 0x4c570000 | (getpid() & 0xffff);
    remove_objects_under(key_);
    // The test worker inherits the environment.
    qputenv("LUMOTRA_TEST_WALL_FILE", QFile::encodeName(file_));
    qputenv("LUMOTRA_TEST_WALL_KEY", QByteArray::number(key_));
    workers_ = std::make_unique<Check_workers>(built_picture_worker(), 30s);
    QCOMPARE(int(workers_->check(jpeg_bytes(blank(100))).outcome),
             int(Check_workers::Outcome::read));
    serving_ = workers_->idle_ids();
}

void Tst_worker_walls::init() {
    // Another process of the test's, for the calls that reach for one.
    other_ = std::make_unique<QProcess>();
    other_->start(QStringLiteral("sleep"), {QStringLiteral("1000")});
    QVERIFY(other_->waitForStarted());
    qputenv("LUMOTRA_TEST_WALL_PROCESS", QByteArray::number(other_->processId()));
}

void Tst_worker_walls::cleanup() {
    other_->kill();
    other_->waitForFinished();
    other_.reset();
    remove_objects_under(key_);
}

QStringList Tst_worker_walls::outside() const {
    return {file_state(file_), process_state(other_->processId()), objects_under(key_)};
}

// zbar opens its text conversions for every QR code it reads; what they load the first time
// (glibc's conversion modules) the worker loaded before its root went empty, and keeps.
void Tst_worker_walls::text_in_every_character_set_reads_in_a_confined_worker_data() {
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QByteArray>("text");
    for (const Character_set_code& code : character_set_codes())
        QTest::newRow(code.name) << jpeg_bytes(code.picture) << code.text;
}

void Tst_worker_walls::text_in_every_character_set_reads_in_a_confined_worker() {
    QFETCH(QByteArray, picture);
    QFETCH(QByteArray, text);
    const Check_workers::Result there = workers_->check(picture);
    QCOMPARE(int(there.outcome), int(Check_workers::Outcome::read));
    QCOMPARE(byte_arrays(there.reply.symbols), QList<QByteArray>{text});
    QCOMPARE(workers_->idle_ids(), serving_);
}

// What the fuzzers started from and what they found, read by the confined worker as in this
// process, by one worker: no call it makes for them is refused. (Every encoding is read
// through the worker by tst_picture_workers.)
void Tst_worker_walls::the_fuzz_corpus_reads_the_same_in_a_confined_worker_data() {
    QTest::addColumn<QByteArray>("picture");
    for (const char* folder : {"seeds", "regressions"}) {
        QDirIterator corpus(QStringLiteral(LUMOTRA_FUZZ_DIR "/") + QLatin1String(folder),
                            QDir::Files, QDirIterator::Subdirectories);
        while (corpus.hasNext()) {
            const QString path = corpus.next();
            QTest::newRow(qPrintable(path.mid(path.indexOf(QStringLiteral("fuzz/")))))
                << read_file(path);
        }
    }
}

void Tst_worker_walls::the_fuzz_corpus_reads_the_same_in_a_confined_worker() {
    QFETCH(QByteArray, picture);
    Picture_reader reader;
    Check_reply here;
    if (const std::optional<Grey_picture> grey = reader.decode_grey(picture)) {
        here.is_picture = true;
        here.symbols = scan_symbols(*grey);
    }
    const Check_workers::Result there = workers_->check(picture);
    QCOMPARE(int(there.outcome), int(Check_workers::Outcome::read));
    QCOMPARE(there.reply.is_picture, here.is_picture);
    QCOMPARE(there.reply.symbols, here.symbols);
    // One worker serves them all: none was lost on the way.
    QCOMPARE(workers_->idle_ids(), serving_);
}

void Tst_worker_walls::a_forbidden_call_is_refused_and_changes_nothing_data() {
    QTest::addColumn<Forbidden_call>("call");
    QTest::addColumn<int>("error");
    const auto row = [](const char* name, Forbidden_call call, int error) {
        QTest::newRow(name) << call << error;
    };
    row("fchmodat2", Forbidden_call::fchmodat2, unknown_call);
    row("fchmod", Forbidden_call::fchmod, unknown_call);
#if defined(__x86_64__)
    row("futimesat", Forbidden_call::futimesat, unknown_call);
#endif
    row("setxattr", Forbidden_call::setxattr, unknown_call);
    row("removexattr", Forbidden_call::removexattr, unknown_call);
    row("name_to_handle_at", Forbidden_call::name_to_handle_at, unknown_call);
#if defined(__x86_64__)
    row("inotify_init", Forbidden_call::inotify_init, unknown_call);
#endif
    row("fcntl F_SETOWN, F_SETSIG", Forbidden_call::fcntl_setown, unknown_call);
    row("setpriority on another process", Forbidden_call::setpriority, unknown_call);
    row("sched_setaffinity on another process", Forbidden_call::sched_setaffinity, unknown_call);
    row("ioctl TIOCSTI", Forbidden_call::tiocsti, unknown_call);
    row("shmget", Forbidden_call::shmget, unknown_call);
    row("msgget", Forbidden_call::msgget, unknown_call);
    row("semget", Forbidden_call::semget, unknown_call);
    row("mq_open", Forbidden_call::mq_open, unknown_call);
    row("prctl PR_SET_PDEATHSIG 0", Forbidden_call::pdeathsig_cleared, refused_argument);
    row("prctl PR_SET_DUMPABLE 1", Forbidden_call::dumpable_set, refused_argument);
    row("clone3", Forbidden_call::clone3, unknown_call);
    row("mmap PROT_EXEC", Forbidden_call::executable_mapping, refused_argument);
    row("mprotect PROT_EXEC", Forbidden_call::executable_protection, refused_argument);
    row("syslog", Forbidden_call::syslog, unknown_call);
    row("acct", Forbidden_call::acct, unknown_call);
    row("swapoff", Forbidden_call::swapoff, unknown_call);
    row("reboot", Forbidden_call::reboot, unknown_call);
    row("quotactl", Forbidden_call::quotactl, unknown_call);
    row("setuid", Forbidden_call::setuid, unknown_call);
    row("kill another process", Forbidden_call::kill, unknown_call);
    row("tgkill another process", Forbidden_call::tgkill, refused_argument);
    row("clone a process", Forbidden_call::fork, refused_argument);
    // No wider than the worker needs.
    row("mmap MAP_GROWSDOWN", Forbidden_call::mmap_growsdown, refused_argument);
    row("mmap MAP_POPULATE", Forbidden_call::mmap_populate, refused_argument);
    row("mmap MAP_HUGETLB", Forbidden_call::mmap_hugetlb, refused_argument);
    row("mprotect PROT_GROWSDOWN", Forbidden_call::mprotect_growsdown, refused_argument);
    row("mprotect PROT_SEM", Forbidden_call::mprotect_sem, refused_argument);
    row("clone a thread", Forbidden_call::thread, refused_argument);
    row("set_robust_list", Forbidden_call::set_robust_list, unknown_call);
    row("rseq", Forbidden_call::rseq, unknown_call);
    row("eventfd2", Forbidden_call::eventfd2, unknown_call);
    row("prctl PR_SET_NAME", Forbidden_call::thread_name, refused_argument);
    row("clock_gettime of another process's CPU clock", Forbidden_call::other_cpu_clock,
        refused_argument);
    row("sysinfo", Forbidden_call::sysinfo, unknown_call);
}

void Tst_worker_walls::a_forbidden_call_is_refused_and_changes_nothing() {
    QFETCH(Forbidden_call, call);
    QFETCH(int, error);
    Worker_start start = starting(forbidden_calls_worker());
    // Whether the worker still dies with its parent shows only once that parent ends; whether
    // it may be dumped, in whom its /proc files belong to while it runs as another user.
    start.through_own_parent = call == Forbidden_call::pdeathsig_cleared;
    start.as_other_user = call == Forbidden_call::dumpable_set;
    Started_worker worker(start);
    if (!worker.cannot_start_here().isEmpty())
        QSKIP(qPrintable(worker.cannot_start_here()));
    QVERIFY(worker.started());
    // A first picture: the worker is confined by now.
    QVERIFY(worker.check(jpeg_bytes(blank(100))));
    const QStringList before = outside();
    const QString ties = worker_ties(worker.id());
    QVERIFY2(ties.endsWith(QStringLiteral("owned by 0")), qPrintable(ties));

    const std::optional<Check_reply> reply = worker.check(picture_calling(call));
    const QByteArray output = worker.error_output_holding(line_of(call));
    QVERIFY2(reply, output.constData());
    const auto outcome = outcome_of(output, call);
    QVERIFY2(outcome, output.constData());
    QCOMPARE(*outcome, (std::pair<long, int>{-1, error}));
    // The worker serves the next picture. Its terminal holds only what the test types, and
    // signals nobody as it does: by the time the key can be read, any signal has been sent.
    QVERIFY(worker.check(jpeg_bytes(blank(100))));
    QCOMPARE(worker.type_into_terminal('y'), QByteArray("y"));
    QCOMPARE(outside(), before);
    QCOMPARE(worker_ties(worker.id()), ties);
    if (call == Forbidden_call::pdeathsig_cleared) {
        worker.end_parent();
        QVERIFY2(wait_gone(worker.id(), 10s), "the worker outlived its parent");
    }
}

void Tst_worker_walls::a_call_that_ends_the_worker_changes_nothing_data() {
    QTest::addColumn<Forbidden_call>("call");
    QTest::addColumn<int>("ended_by");
    // A call by another architecture's numbers, which the filter cannot read as its own. Where
    // the kernel takes no 32-bit call from anyone, the call never reaches the filter: the
    // kernel's fault ends the worker, by its signal or by a sanitizer's report of it.
#if defined(__x86_64__)
    QTest::newRow("an x32 call") << Forbidden_call::x32_call << SIGSYS;
    const int plain = how_a_plain_process_ends_a_32_bit_call();
    if (plain > 0)
        qInfo("this kernel takes no 32-bit call: a plain process making one ends by signal %d",
              plain);
    QTest::newRow("a 32-bit call")
        << Forbidden_call::i386_call << (plain > 0 ? ended_by_a_fault : SIGSYS);
#endif
    // What only an attack makes ends the worker where it is made.
    const std::pair<const char*, Forbidden_call> attacks[] = {
        {"futex FUTEX_LOCK_PI", Forbidden_call::futex_lock_pi},
        {"futex FUTEX_UNLOCK_PI", Forbidden_call::futex_unlock_pi},
        {"futex FUTEX_CMP_REQUEUE_PI", Forbidden_call::futex_cmp_requeue_pi},
        {"ptrace another process", Forbidden_call::ptrace},
        {"process_vm_readv", Forbidden_call::process_vm_readv},
        {"bpf", Forbidden_call::bpf},
        {"perf_event_open", Forbidden_call::perf_event_open},
        {"userfaultfd", Forbidden_call::userfaultfd},
        {"io_uring_setup", Forbidden_call::io_uring_setup},
        {"keyctl", Forbidden_call::keyctl},
        {"add_key", Forbidden_call::add_key},
        {"request_key", Forbidden_call::request_key},
        {"unshare", Forbidden_call::unshare},
        {"setns", Forbidden_call::setns},
        {"open_tree", Forbidden_call::open_tree},
        {"fsopen", Forbidden_call::fsopen},
        {"fspick", Forbidden_call::fspick},
        {"mount_setattr", Forbidden_call::mount_setattr},
        {"kexec_load", Forbidden_call::kexec_load},
        {"init_module", Forbidden_call::init_module},
    };
    for (const auto& [name, call] : attacks)
        QTest::newRow(name) << call << SIGSYS;
    // A library that gives up ends the worker as it means to.
    QTest::newRow("abort()") << Forbidden_call::abort << SIGABRT;
}

void Tst_worker_walls::a_call_that_ends_the_worker_changes_nothing() {
    QFETCH(Forbidden_call, call);
    QFETCH(int, ended_by);
    Started_worker worker(starting(forbidden_calls_worker()));
    QVERIFY(worker.started());
    QVERIFY(worker.check(jpeg_bytes(blank(100))));
    const QStringList before = outside();
    QVERIFY(!worker.check(picture_calling(call)));
    const std::optional<int> status = worker.wait_for_end();
    QVERIFY(status);
    const bool ended =
        ended_by == ended_by_a_fault
            ? WIFSIGNALED(*status) || (WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
            : WIFSIGNALED(*status) && WTERMSIG(*status) == ended_by;
    QVERIFY2(ended, qPrintable(QString::number(*status)));
    QCOMPARE(outside(), before);
}

void Tst_worker_walls::a_confined_worker_leaves_no_core_and_is_not_dumpable() {
    Worker_start start = starting(built_picture_worker());
    start.as_other_user = true;
    Started_worker worker(start);
    if (!worker.cannot_start_here().isEmpty())
        QSKIP(qPrintable(worker.cannot_start_here()));
    QVERIFY(worker.started());
    QVERIFY(worker.check(jpeg_bytes(blank(100))));
    // It runs as a user other than root, and yet its /proc files are root's.
    const QString ties = worker_ties(worker.id());
    QVERIFY2(!ties.startsWith(QStringLiteral("worker: Uid: 0 ")), qPrintable(ties));
    QVERIFY2(ties.endsWith(QStringLiteral("owned by 0")), qPrintable(ties));
    const QByteArray limits = read_file(QStringLiteral("/proc/%1/limits").arg(worker.id()));
    const QByteArray core = first_line(limits.mid(limits.indexOf("Max core file size")));
    QCOMPARE(core.simplified(), QByteArray("Max core file size 0 0 bytes"));
}

void Tst_worker_walls::without_close_range_a_worker_still_closes_what_it_inherited() {
    Worker_start start = starting(forbidden_calls_worker());
    start.without_close_range = true;
    start.inherited_file = file_;
    Started_worker worker(start);
    QVERIFY(worker.started());
    const std::optional<Check_reply> reply =
        worker.check(picture_calling(Forbidden_call::close_inherited));
    const QByteArray output = worker.error_output_holding(line_of(Forbidden_call::close_inherited));
    QVERIFY2(reply, output.constData());
    const auto outcome = outcome_of(output, Forbidden_call::close_inherited);
    QVERIFY2(outcome, output.constData());
    QCOMPARE(*outcome, (std::pair<long, int>{-1, EBADF}));
}

// As the program starts a worker: in namespaces of its own, where the system lets it, read
// from outside. It is the first and only process of its PID namespace; its user, PID, network,
// IPC and mount namespaces are not the test's; its root holds nothing; no network interface is
// up; its environment holds only the tests' own settings.
void Tst_worker_walls::a_worker_stands_alone_in_namespaces_of_its_own() {
    if (!worker_namespaces_available())
        QSKIP("this system refuses an unprivileged program namespaces of its own, or an empty "
              "root in them: workers run under their filter alone");
    Check_workers workers(built_picture_worker(), 30s);
    QCOMPARE(int(workers.check(jpeg_bytes(blank(100))).outcome), int(Check_workers::Outcome::read));
    const long long id = workers.idle_ids().at(0);
    QCOMPARE(status_line(id, "NSpid"), "NSpid:\t" + QByteArray::number(id) + "\t1");
    // From inside, confined: its own process id is 1, and it holds no setting of the program's.
    {
        Captured_errors errors;
        Check_workers inside(forbidden_calls_worker(), 30s);
        for (const auto& [call, seen] : {std::pair{Forbidden_call::own_process_id, 1L},
                                         std::pair{Forbidden_call::foreign_environment, 0L}}) {
            QCOMPARE(int(inside.check(picture_calling(call)).outcome),
                     int(Check_workers::Outcome::read));
            QByteArray said;
            for (const auto until = std::chrono::steady_clock::now() + 30s;
                 !(said = errors.so_far()).contains(line_of(call)) &&
                 std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(20ms);
            const auto outcome = outcome_of(said, call);
            QVERIFY2(outcome, said.constData());
            QCOMPARE(outcome->first, seen);
        }
    }
    if (geteuid() != 0)
        QSKIP("only root may read the rest of a worker's /proc entries: the worker keeps them "
              "from its own user (it is not dumpable)");
    const QString proc = QStringLiteral("/proc/%1/").arg(id);
    for (const char* kind : {"user", "pid", "net", "ipc", "mnt"}) {
        const QString own =
            QFile::symLinkTarget(QStringLiteral("/proc/self/ns/") + QLatin1String(kind));
        const QString its =
            QFile::symLinkTarget(proc + QStringLiteral("ns/") + QLatin1String(kind));
        QVERIFY2(!its.isEmpty() && its != own, kind);
    }
    QCOMPARE(QDir(proc + QStringLiteral("root"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    // Its network namespace: the loopback alone, with no address and no route, as made.
    QStringList interfaces;
    for (const QByteArray& line : read_file(proc + QStringLiteral("net/dev")).split('\n').mid(2))
        if (line.contains(':'))
            interfaces << QString::fromLatin1(line.left(line.indexOf(':')).trimmed());
    QCOMPARE(interfaces, QStringList{QStringLiteral("lo")});
    QCOMPARE(read_file(proc + QStringLiteral("net/if_inet6")), QByteArray());
    for (const QByteArray& route : read_file(proc + QStringLiteral("net/route")).split('\n'))
        QVERIFY2(route.isEmpty() || route.startsWith("Iface"), route.constData());
    for (const QByteArray& entry : read_file(proc + QStringLiteral("environ")).split('\0'))
        QVERIFY2(entry.isEmpty() || entry.startsWith("LUMOTRA_TEST_") ||
                     entry.left(entry.indexOf('=')).endsWith("SAN_OPTIONS"),
                 entry.constData());
}

QTEST_GUILESS_MAIN(Tst_worker_walls)
#include "tst_worker_walls.moc"
