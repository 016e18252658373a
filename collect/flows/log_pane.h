#pragma once

#include <QString>

namespace lumotra {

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
