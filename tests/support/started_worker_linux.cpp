#include "forbidden_calls.h"
#include "started_worker.h"
#include "symbol_lists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumotra::test {

namespace {

constexpr auto patience = std::chrono::seconds(30);
constexpr long nobody = 65534;

// Everything the child needs, made before the fork: after it only async-signal-safe calls.
struct Child_plan {
    const char* program = nullptr;
    char* const* environment = environ;
    int socket = -1;
    int terminal = -1;
    int inherited = -1;
    bool as_other_user = false;
    bool without_close_range = false;
};

// `n` in decimal into `out`, which holds at least 21 characters.
void decimal(long n, char* out) {
    char digits[21];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = '\0';
}

// A filter under which close_range answers as a kernel without it.
bool refuse_close_range() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof code / sizeof code[0], code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// In the forked child: becomes the worker, whose parent is the process `parent` names.
[[noreturn]] void become_worker(const Child_plan& plan, long parent) {
    char parent_text[24];
    decimal(parent, parent_text);
    if (dup2(plan.socket, STDIN_FILENO) < 0 || dup2(plan.socket, STDOUT_FILENO) < 0 ||
        dup2(plan.terminal, STDERR_FILENO) < 0 || setsid() < 0 ||
        ioctl(STDERR_FILENO, TIOCSCTTY, 0) != 0)
        _exit(126);
    if (plan.inherited >= 0 && dup2(plan.inherited, inherited_descriptor) < 0)
        _exit(126);
    if (plan.without_close_range && !refuse_close_range())
        _exit(126);
    if (plan.as_other_user && getuid() == 0 &&
        (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, nobody) != 0 ||
         syscall(SYS_setuid, nobody) != 0))
        _exit(126);
    char* argv[] = {const_cast<char*>(plan.program), parent_text, nullptr};
    execve(plan.program, argv, plan.environment);
    _exit(127);
}

bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Whether nobody may run `program`: every folder above it must let that user through.
bool nobody_can_run(const std::string& program) {
    const pid_t child = fork();
    if (child == 0) {
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, nobody) != 0 ||
            syscall(SYS_setuid, nobody) != 0)
            _exit(2);
        _exit(access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of `program` that nobody can run, in a folder made for it in the first of the usual
// temporary places that lets other users through; nothing, and why in `why`, when none does.
QString copy_for_nobody(const QString& program, std::unique_ptr<QTemporaryDir>& folder,
                        QString& why) {
    QStringList places{QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
                       QStringLiteral("/dev/shm")};
    places.removeDuplicates();
    for (const QString& place : places) {
        auto made = std::make_unique<QTemporaryDir>(place + QStringLiteral("/worker-XXXXXX"));
        if (!made->isValid())
            continue;
        const QString copy = made->filePath(QFileInfo(program).fileName());
        constexpr auto runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                  QFile::ExeOther;
        if (!QFile::setPermissions(made->path(), runnable) || !QFile::copy(program, copy) ||
            !QFile::setPermissions(copy, runnable))
            continue;
        if (!nobody_can_run(QFile::encodeName(copy).toStdString()))
            continue;
        folder = std::move(made);
        return copy;
    }
    why = QStringLiteral("no folder that user %1 can reach, to run the worker from, in any of: %2")
              .arg(nobody)
              .arg(places.join(QStringLiteral(", ")));
    return {};
}

// The environment for a worker that runs as nobody from `folder`: the files a sanitizer's
// options and LD_PRELOAD name (its suppressions, the test build's preload), which lie in the
// clone and may be out of that user's reach, copied into the folder and named there.
std::vector<std::string> environment_for_nobody(const QString& folder) {
    const auto reachable = [&folder](const QString& path) {
        const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
        if (!QFileInfo::exists(copy))
            QFile::copy(path, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther |
                                        QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        return copy;
    };
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        QString text = QString::fromLocal8Bit(*entry);
        const QString name = text.section(QLatin1Char('='), 0, 0);
        QString value = text.section(QLatin1Char('='), 1);
        if (name.endsWith(QStringLiteral("SAN_OPTIONS"))) {
            QStringList options = value.split(QLatin1Char(':'));
            for (QString& option : options)
                if (option.startsWith(QStringLiteral("suppressions=")))
                    option = QStringLiteral("suppressions=") + reachable(option.mid(13));
            value = options.join(QLatin1Char(':'));
        } else if (name == QStringLiteral("LD_PRELOAD")) {
            QStringList paths = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (QString& path : paths)
                path = reachable(path);
            value = paths.join(QLatin1Char(' '));
        }
        out.push_back((name + QLatin1Char('=') + value).toLocal8Bit().toStdString());
    }
    return out;
}

} // namespace

Started_worker::Started_worker(const Worker_start& start) {
    QString program_path = start.program;
    if (start.as_other_user && getuid() == 0) {
        program_path = copy_for_nobody(start.program, reachable_, cannot_start_here_);
        if (program_path.isEmpty())
            return;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    socket_ = pair[0];
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0 ||
        ptsname_r(terminal_, name, sizeof name) != 0) {
        close(pair[1]);
        return;
    }
    terminal_input_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (terminal_input_ < 0 || tcgetattr(terminal_input_, &raw) != 0) {
        close(pair[1]);
        return;
    }
    cfmakeraw(&raw);
    tcsetattr(terminal_input_, TCSANOW, &raw);

    const std::string program = QFile::encodeName(program_path).toStdString();
    Child_plan plan;
    plan.program = program.c_str();
    std::vector<std::string> environment;
    std::vector<char*> environment_entries;
    if (reachable_) {
        environment = environment_for_nobody(reachable_->path());
        for (std::string& entry : environment)
            environment_entries.push_back(entry.data());
        environment_entries.push_back(nullptr);
        plan.environment = environment_entries.data();
    }
    plan.socket = pair[1];
    plan.terminal = terminal_input_;
    plan.as_other_user = start.as_other_user;
    plan.without_close_range = start.without_close_range;
    if (!start.inherited_file.isEmpty())
        plan.inherited =
            open(QFile::encodeName(start.inherited_file).constData(), O_RDONLY | O_CLOEXEC);

    if (!start.through_own_parent) {
        const long test = getpid();
        worker_ = fork();
        if (worker_ == 0)
            become_worker(plan, test);
    } else {
        int told[2], hold[2];
        if (pipe2(told, O_CLOEXEC) == 0 && pipe2(hold, O_CLOEXEC) == 0) {
            parent_ = fork();
            if (parent_ == 0) {
                close(hold[1]);
                const pid_t worker = fork();
                if (worker == 0)
                    become_worker(plan, getppid());
                if (write(told[1], &worker, sizeof worker) != sizeof worker)
                    _exit(1);
                char byte;
                for (;;) {
                    const ssize_t got = read(hold[0], &byte, 1);
                    if (got == 0 || (got < 0 && errno != EINTR))
                        _exit(0);
                }
            }
            close(hold[0]);
            close(told[1]);
            parent_hold_ = hold[1];
            pid_t worker = -1;
            if (parent_ > 0 && read(told[0], &worker, sizeof worker) == sizeof worker)
                worker_ = worker;
            close(told[0]);
        }
    }
    close(pair[1]);
    if (plan.inherited >= 0)
        close(plan.inherited);
}

Started_worker::~Started_worker() {
    if (worker_ > 0 && !ended_) {
        kill(worker_, SIGKILL);
        if (parent_ < 0)
            while (waitpid(worker_, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    end_parent();
    for (int fd : {socket_, terminal_, terminal_input_})
        if (fd >= 0)
            close(fd);
}

std::optional<Check_reply> Started_worker::check(const QByteArray& picture) {
    if (!ready_) {
        char byte = 0;
        if (!wait_ready(socket_, POLLIN, std::chrono::steady_clock::now() + patience) ||
            recv(socket_, &byte, 1, 0) != 1 || byte != check_messages::ready)
            return std::nullopt;
        ready_ = true;
    }
    const QByteArray request = test::request_for(picture);
    for (qsizetype at = 0; at < request.size();) {
        const ssize_t sent = send(socket_, request.constData() + at,
                                  static_cast<std::size_t>(request.size() - at), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return std::nullopt;
        at += sent;
    }
    const auto until = std::chrono::steady_clock::now() + patience;
    Reply_reader reader;
    char buffer[4096];
    for (;;) {
        if (!wait_ready(socket_, POLLIN, until))
            return std::nullopt;
        const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        std::size_t used = 0;
        const Reading reading = reader.feed(buffer, static_cast<std::size_t>(got), used);
        if (reading == Reading::done)
            return reader.reply();
        if (reading == Reading::malformed)
            return std::nullopt;
    }
}

QByteArray Started_worker::error_output_holding(const QByteArray& wanted) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!error_output_.contains(wanted) && wait_ready(terminal_, POLLIN, until)) {
        char buffer[4096];
        const ssize_t got = read(terminal_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        error_output_.append(buffer, got);
    }
    return error_output_;
}

QByteArray Started_worker::type_into_terminal(char key) {
    QByteArray typed;
    if (write(terminal_, &key, 1) != 1)
        return typed;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!typed.contains(key) && wait_ready(terminal_input_, POLLIN, until)) {
        char buffer[256];
        const ssize_t got = read(terminal_input_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        typed.append(buffer, got);
    }
    return typed;
}

std::optional<int> Started_worker::wait_for_end() {
    if (worker_ <= 0 || parent_ > 0)
        return std::nullopt;
    int status = 0;
    pid_t done;
    while ((done = waitpid(worker_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done != worker_)
        return std::nullopt;
    ended_ = true;
    return status;
}

void Started_worker::end_parent() {
    if (parent_hold_ >= 0) {
        close(parent_hold_);
        parent_hold_ = -1;
    }
    if (parent_ > 0) {
        while (waitpid(parent_, nullptr, 0) < 0 && errno == EINTR) {
        }
        parent_ = 0; // gone; the worker's parent is now another
    }
}

} // namespace lumotra::test
