#pragma once

#include "platform/file_ops.h"

#include <QByteArray>
#include <QString>

namespace lumotra {

// Writes `bytes` to `folder`/`name`, replacing a file of that name. The bytes go to a
// hidden name in the same folder first and are renamed over the final name, so a crash or
// kill mid-write leaves either the whole old file, the whole new one, or nothing. A write that
// fails leaves nothing and says why; a rename that another program keeps from happening leaves
// the whole picture under its hidden name (held_open).
Write_result save_whole_file(const QString& folder, const QString& name, const QByteArray& bytes);

// Leading part of every hidden half-written name.
inline constexpr char partial_prefix[] = ".partial-";

} // namespace lumotra
