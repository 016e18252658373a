#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace lumotra::test {

// The size a picture's header claims, as Qt's reader sees it (for an animation, its canvas);
// `fallback` for bytes that claim none, and a claimed size is cut down to `largest`.
QSize claimed_size(const QByteArray& bytes, QSize fallback, QSize largest);

// Reads `bytes` with a new reader after each of `earlier` (pictures that fill freed blocks of
// the sizes a decode of `bytes` asks for), once under each heap fill where fills can be set,
// once as the heap is where they cannot. Nothing when every reading gave the same grey picture
// byte for byte, or none every time; else what differed. `fills_set` tells whether fills were
// in play.
std::optional<QString> readings_differ(const QByteArray& bytes, const QList<QByteArray>& earlier,
                                       bool* fills_set = nullptr);

} // namespace lumotra::test
