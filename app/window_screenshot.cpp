// Renders the main window to a PNG (for the README): lumotra_screenshot <file.png>
#include "settings.h"
#include "tk_app.h"

#include <QApplication>
#include <QPixmap>
#include <cstdio>

int main(int argc, char** argv) {
    // Made before argc is checked, since QApplication removes the Qt options it recognises from
    // argc and argv.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    lumotra::gui_Window window(lumotra::make_context(lumotra::built_in_settings(),
                                                     std::make_shared<lumotra::System_clock>()));
    // Not tk_gui: that would start the update check and block in the event loop.
    window.build_window();
    window.text1->setPlainText(QStringLiteral("手机\n微信群"));
    window.text2->setPlainText(
        QStringLiteral("手机\n软件开始进入采集状态，请不要再点击 如需停止采集 请直接关掉软件"));
    window.root->show();
    // No event loop runs here, so the pending show and layout events are handled once before the
    // grab.
    QApplication::processEvents();
    return window.root->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
