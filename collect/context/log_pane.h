#pragma once

#include <QString>

namespace lumotra {

// The title of every notice of the engine and the window.
inline const QString notice_title = QStringLiteral("提示");

// What the engine sees of the window: a log pane and modal notices.
// Both may be called from any thread.
class Log_pane {
public:
    virtual ~Log_pane() = default;
    // Inserts one line at the top of the pane.
    virtual void log(const QString& line) = 0;
    // Shows a modal notice and returns once the user has dismissed it.
    virtual void notice(const QString& title, const QString& message) = 0;
};

} // namespace lumotra
