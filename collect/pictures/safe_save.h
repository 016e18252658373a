#pragma once

#include <QByteArray>
#include <QString>

namespace lumotra {

// Makes `folder` and its parents; a folder that exists already, or that another thread
// creates at the same moment, is no failure.
bool make_folder(const QString& folder);

// Writes `bytes` to `folder`/`name`, replacing a file of that name. The bytes go to a
// hidden name in the same folder first and are renamed over the final name, so a crash or
// kill mid-write leaves either the whole old file, the whole new one, or nothing.
bool save_whole_file(const QString& folder, const QString& name, const QByteArray& bytes);

// Leading part of every hidden half-written name.
inline constexpr char partial_prefix[] = ".partial-";

} // namespace lumotra
