// Runs the real program against a loopback site, starts a run, and closes the window as soon
// as the run is under way: window_driver <forum base> <picture base> <ca file>
#include "program.h"
#include "settings.h"
#include "tk_app.h"

#include <QFile>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FORUM_BASE PICTURE_BASE CA_FILE\n", argv[0]);
        return 2;
    }
    lumotra::Settings settings = lumotra::built_in_settings();
    settings.forum_base = QString::fromLocal8Bit(argv[1]);
    settings.picture_base = QString::fromLocal8Bit(argv[2]);
    QFile ca(QString::fromLocal8Bit(argv[3]));
    if (ca.open(QIODevice::ReadOnly))
        settings.extra_ca_pem = ca.readAll();
    auto ctx = lumotra::make_context(settings, std::make_shared<lumotra::System_clock>());
    lumotra::run_program(argc, argv, ctx, [](lumotra::gui_Window& window) {
        window.text1->setPlainText(QStringLiteral("群"));
        window.Button1->click();
        auto* poll = new QTimer(window.root);
        QObject::connect(poll, &QTimer::timeout, window.root, [&window] {
            // A worker has logged its thread: the run and its workers are at work now.
            if (window.text2->toPlainText().contains(QStringLiteral("/p/"))) {
                std::printf("closing during the run\n");
                std::fflush(stdout);
                window.root->close();
            }
        });
        poll->start(20);
    });
}
