/*
 * Runs a small copy of the forum site inside the test process and points the engine at it. The
 * constructor moves the process into a fresh folder, sets the picture route and then starts both
 * servers; the destructor moves it back. Pictures live in a map keyed by sign, which the test
 * fills and the server's handler reads, both under one mutex, so pictures can be added while
 * requests run.
 */
#include "loopback_site.h"

#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace lumotra::test {

// The members are initialised in the order the class declares them, so the temporary folder exists
// before the certificates are written into it. The old folder is noted before the body changes it.
Loopback_site::Loopback_site(int server_threads)
    : previous_dir_(QDir::currentPath()), pki_(make_test_pki(work_.path(), QStringLiteral("site"))),
      forum_(std::make_unique<Test_server>(&pki_, server_threads)),
      pictures_(std::make_unique<Test_server>(nullptr, server_threads)) {
    // The engine writes into the working folder; give each test a fresh one.
    QDir().mkpath(work_.path() + QStringLiteral("/run"));
    QDir::setCurrent(work_.path() + QStringLiteral("/run"));
    pictures_->route_prefix("/forum/", [this](const Served_request& req) {
        // The server decodes the path: "/forum/w=580/sign=<sign>.jpg".
        const QString path = QString::fromStdString(req.path);
        // A sign may hold a slash: "/forum/w=580/sign=ab/cd.jpg" gives "ab/cd", the five
        // characters of "sign=" and the ending cut off.
        const qsizetype at = path.indexOf(QStringLiteral("sign="));
        QString sign = at < 0 ? QString() : path.mid(at + 5);
        if (sign.endsWith(QStringLiteral(".jpg")))
            sign.chop(4);
        std::lock_guard lock(mutex_);
        auto it = picture_bytes_.constFind(sign);
        Reply reply;
        if (it == picture_bytes_.constEnd()) {
            reply.status = 404;
            reply.body = "no such picture";
            reply.content_type = "text/html";
        } else {
            reply.body = *it;
            reply.content_type = "image/jpeg";
        }
        return reply;
    });
    forum_->start();
    pictures_->start();
}

Loopback_site::~Loopback_site() {
    // Runs before the members are destroyed: Windows cannot remove a folder that is still a
    // process's current one.
    QDir::setCurrent(previous_dir_);
}

void Loopback_site::add_picture(const QString& sign, const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    picture_bytes_[sign] = bytes;
}

Settings Loopback_site::settings() const {
    Settings s;
    s.forum_base = forum_->base();
    s.picture_base = pictures_->base();
    s.group_link_prefix = QStringLiteral("https://weixin.qq.com/g/");
    s.extra_ca_pem = pki_.ca_pem;
    s.picture_worker = built_picture_worker();
    return s;
}

Context Loopback_site::context(QDate today) {
    // A second call replaces the clock, so clock() returns the one made for the latest context.
    clock_ = std::make_shared<Test_clock>(today);
    Context ctx = make_context(settings(), clock_);
    clock_->watch(ctx->workers);
    return ctx;
}

QString Loopback_site::write_ca_file() const {
    const QString path = work_.path() + QStringLiteral("/ca.pem");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pki_.ca_pem) != pki_.ca_pem.size())
        return {};
    return path;
}

QStringList files_in(const QString& folder) {
    QStringList out;
    const QDir root(QDir(folder).absolutePath());
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(root.relativeFilePath(it.next()));
    // The iterator promises no order; sorting lets a test compare whole lists.
    out.sort();
    return out;
}

} // namespace lumotra::test
