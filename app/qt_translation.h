#pragma once

#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <memory>

namespace lumotra {

// Where Qt's own translations are looked for: "translations" beside the program (the Windows
// zip ships them there), then Qt's installed ones (a Linux system's).
QStringList qt_translation_folders();

// Qt's own texts (a notice's buttons, the text boxes' menu) in `locale`'s language, so that
// the program's notices read as the system's own message boxes do. Nothing when no folder has
// a translation for it (an English system, say); the texts then stay Qt's English.
std::unique_ptr<QTranslator> load_qt_translation(const QLocale& locale, const QStringList& folders);

} // namespace lumotra
