#include "safe_save.h"

#include "platform/file_ops.h"
#include "random_digits.h"

#include <QFile>

namespace lumotra {

namespace {

// True when `path` already holds exactly `bytes`.
bool holds_exactly(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
}

} // namespace

Write_result save_whole_file(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString partial = folder + QLatin1Char('/') + QLatin1String(partial_prefix) +
                            random_digits(16) + QLatin1Char('-') + name;
    const QString target = folder + QLatin1Char('/') + name;
    // Hidden while it is written; visible, whole, just before it takes the final name, so the
    // final picture is never left hidden.
    if (Write_result written = write_hidden_file(partial, bytes); !written)
        return written;
    if (!unhide_file(partial)) {
        remove_file(partial);
        return write_fault_at(Write_fault::refused, partial);
    }
    if (replace_file(partial, target))
        return {};
    // A viewer that holds the earlier copy open may keep it from being replaced; when that
    // copy is these very bytes (the same picture saved again), the save stands.
    if (holds_exactly(target, bytes)) {
        remove_file(partial);
        return {};
    }
    // The whole picture stays, visible under its partial name; the next start finishes the
    // save (remove_stale_partials) when that name is free.
    return write_fault_at(Write_fault::held_open, partial);
}

} // namespace lumotra
