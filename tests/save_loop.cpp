// Saves one picture again and again, as the picture check does, until it is killed:
//   save_loop SOURCE FOLDER
// Names repeat, so some saves replace a picture that is already there.
#include "safe_save.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    // The arguments as the system gave them (Unicode on Windows), whatever the code page.
    const QStringList arguments = QCoreApplication::arguments();
    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = source.readAll();
    const QString folder = arguments.at(2);
    if (!lumotra::make_folder(folder))
        return 1;
    std::printf("saving\n");
    std::fflush(stdout);
    for (long n = 0;; ++n) {
        const QString name =
            QStringLiteral("2026-12-3-%1.jpg").arg(n % 7, 16, 10, QLatin1Char('0'));
        if (!lumotra::save_whole_file(folder, name, bytes))
            return 1;
    }
}
