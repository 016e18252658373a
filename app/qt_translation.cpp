/*
 * Finds Qt's own translation by trying the folders in order; the first that loads wins, so one
 * beside the program goes before Qt's installed one.
 */
#include "qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace lumotra {

QStringList qt_translation_folders() {
    // applicationDirPath needs the application object, so call this after QApplication is made.
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

std::unique_ptr<QTranslator> load_qt_translation(const QLocale& locale,
                                                 const QStringList& folders) {
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
            return translator;
    }
    return nullptr;
}

} // namespace lumotra
