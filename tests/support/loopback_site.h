#pragma once

#include "collect_context.h"
#include "test_clock.h"
#include "test_pki.h"
#include "test_server.h"

#include <QByteArray>
#include <QMap>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

namespace lumotra::test {

// The forum site on loopback: an HTTPS server for pages (with a CA made for the test) and a
// plain HTTP server for pictures, plus a working folder the test runs in.
class Loopback_site {
public:
    // `server_threads`: requests each server handles at once.
    explicit Loopback_site(int server_threads = 96);
    ~Loopback_site();

    Test_server& forum() { return *forum_; }
    Test_server& pictures() { return *pictures_; }
    const Test_pki& pki() const { return pki_; }

    // Serves `bytes` (any content) at the picture address of `sign`.
    void add_picture(const QString& sign, const QByteArray& bytes);

    Settings settings() const;
    // A context on these settings and a test clock set to `today`.
    Context context(QDate today);
    std::shared_ptr<Test_clock> clock() const { return clock_; }

    QString work_dir() const { return work_.path(); }
    // The test CA as a PEM file, for a program started as a process of its own.
    QString write_ca_file() const;

private:
    QTemporaryDir work_;
    QString previous_dir_;
    Test_pki pki_;
    std::unique_ptr<Test_server> forum_;
    std::unique_ptr<Test_server> pictures_;
    std::mutex mutex_;
    QMap<QString, QByteArray> picture_bytes_;
    std::shared_ptr<Test_clock> clock_;
};

// Files in the working folder and under img_ewm/, relative to the working folder.
QStringList files_in(const QString& folder);

} // namespace lumotra::test
