#pragma once

#include "collect_context.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace lumotra {

class Window_bridge;

inline const QString update_title = QStringLiteral("更新提醒");

// What a manifest asks for.
struct Manifest_verdict {
    enum Kind { nothing, update, notice } kind = nothing;
    QString message;  // update message or notice
    QString download; // line 2 when it is a web address, else empty
};

// Reads a manifest body for the program version `edition`. Nothing on any failure: a body
// that is not UTF-8, or too few lines for the branch taken.
Manifest_verdict read_manifest(const QByteArray& body, const QString& edition);

// The check itself: fetches the manifest and acts on it through the window.
void bbgx(const Context& ctx, const QString& edition, const std::shared_ptr<Window_bridge>& ui);

} // namespace lumotra
