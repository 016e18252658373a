// Runs the real program against loopback servers and plays the user:
//   window_driver close-during-run FORUM_BASE PICTURE_BASE CA_FILE
//     starts a run and closes the window as soon as the run is under way;
//   window_driver answer-notices MANIFEST_URL CA_FILE
//     answers every notice and prints what it saw and what the browser was asked to open;
//   window_driver refused-thread NONE NONE
//     clicks the start button while the system refuses new threads, prints the log pane
//     ("pane: <line>") and closes the window.
#include "program.h"
#include "refused_threads.h"
#include "settings.h"
#include "test_files.h"
#include "tk_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstring>

namespace {

// Stands in for the web browser, so nothing leaves the machine.
class Browser_stand_in : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl& url) {
        std::printf("browser: %s\n", url.toString().toUtf8().constData());
        std::fflush(stdout);
    }
};

QByteArray read_file(const char* path) {
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: see the top of window_driver.cpp\n");
        return 2;
    }
    const bool close_during_run = std::strcmp(argv[1], "close-during-run") == 0;
    const bool refused_thread = std::strcmp(argv[1], "refused-thread") == 0;
    lumotra::Settings settings = lumotra::built_in_settings();
    settings.picture_worker = lumotra::test::built_picture_worker(argv[0]);
    if (close_during_run && argc >= 5) {
        settings.forum_base = QString::fromLocal8Bit(argv[2]);
        settings.picture_base = QString::fromLocal8Bit(argv[3]);
        settings.extra_ca_pem = read_file(argv[4]);
        settings.manifest_url = QStringLiteral("http://127.0.0.1:1/none"); // no check to speak of
    } else if (refused_thread) {
        settings.manifest_url = QStringLiteral("http://127.0.0.1:1/none");
    } else {
        settings.manifest_url = QString::fromLocal8Bit(argv[2]);
        settings.extra_ca_pem = read_file(argv[3]);
    }
    auto ctx = lumotra::make_context(settings, std::make_shared<lumotra::System_clock>());
    static Browser_stand_in browser;
    lumotra::run_program(
        argc, argv, ctx, [close_during_run, refused_thread, ctx](lumotra::gui_Window& window) {
            QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
            QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
            auto* poll = new QTimer(window.root);
            if (refused_thread) {
                window.text1->setPlainText(QStringLiteral("群"));
                // Once the start-up check is over, nothing but the click makes a thread.
                QTimer::singleShot(300, window.root, [&window, ctx] {
                    ctx->workers->wait_idle(std::chrono::seconds(10));
                    {
                        const lumotra::test::Refused_threads refused;
                        std::printf("refusing: %s\n", refused.active() ? "yes" : "no");
                        window.Button1->click();
                    }
                    QTimer::singleShot(300, window.root, [&window] {
                        for (const QString& line : window.text2->toPlainText().split(u'\n'))
                            if (!line.isEmpty())
                                std::printf("pane: %s\n", line.toUtf8().constData());
                        std::printf("button: %s\n", window.Button1->text().toUtf8().constData());
                        std::fflush(stdout);
                        window.root->close();
                    });
                });
                return;
            }
            if (close_during_run) {
                window.text1->setPlainText(QStringLiteral("群"));
                window.Button1->click();
                QObject::connect(poll, &QTimer::timeout, window.root, [&window] {
                    // A worker has logged its thread: the run and its workers are at work now.
                    if (window.text2->toPlainText().contains(QStringLiteral("/p/"))) {
                        std::printf("closing during the run\n");
                        std::fflush(stdout);
                        window.root->close();
                    }
                });
            } else {
                QObject::connect(poll, &QTimer::timeout, window.root, [] {
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        std::printf("notice: %s|%s\n", box->windowTitle().toUtf8().constData(),
                                    box->text().toUtf8().constData());
                        std::fflush(stdout);
                        box->button(QMessageBox::Ok)->click();
                    }
                });
            }
            poll->start(20);
        });
}

#include "window_driver.moc"
