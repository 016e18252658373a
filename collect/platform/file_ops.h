#pragma once

#include <QByteArray>
#include <QString>

namespace lumotra {

// Writes `bytes` to a new file at `path`, kept out of the user's sight while it is written:
// on Windows it is created with the hidden attribute (a leading dot hides nothing there);
// elsewhere its dot name hides it. False, with nothing left behind, on any failure.
bool write_hidden_file(const QString& path, const QByteArray& bytes);

// Makes a file written by write_hidden_file visible. Always true where the name hides it.
bool unhide_file(const QString& path);

// Renames `from` over `to` in one step, replacing a file of that name. On Windows this also
// works while another program has `to` open and shares it for deletion; a reader that does not
// share it (as many viewers do) keeps the old file in place, and this fails.
bool replace_file(const QString& from, const QString& to);

} // namespace lumotra
