#pragma once

#include "write_fault.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace lumotra {

// Writes `bytes` to `path`, created or replaced, as a scratch file that lives for a moment: on
// Windows hidden and marked temporary, so that Explorer neither lists it nor draws a thumbnail
// of it. On any failure nothing is left behind, and the result says why.
Write_result write_scratch_file(const QString& path, const QByteArray& bytes);

// Writes `bytes` to a new file at `path`, kept out of the user's sight while it is written:
// on Windows it is created with the hidden attribute (a leading dot hides nothing there);
// elsewhere its dot name hides it and nobody may read it yet. On any failure nothing is left
// behind, and the result says why.
Write_result write_hidden_file(const QString& path, const QByteArray& bytes);

// Makes `folder` and its missing parents. A folder that exists already, or that another thread
// makes at the same moment, is no failure; a file that stands in the way is.
Write_result make_folder(const QString& folder);

// Marks a file written by write_hidden_file as whole: visible on Windows, readable elsewhere.
bool unhide_file(const QString& path);

// True while a file written by write_hidden_file has not been marked whole: it may be
// half-written. False for any other file.
bool is_unfinished_file(const QString& path);

// What an entry of a folder is, read from the entry itself: a symbolic link, a junction or any
// other reparse point is never taken for what it points to.
enum class Entry_kind { missing, file, folder, other };
struct Entry_info {
    Entry_kind kind = Entry_kind::missing;
    QDateTime modified;      // UTC
    qint64 size = 0;         // in bytes, for a file
    bool unfinished = false; // as is_unfinished_file tells, for a file
};
Entry_info entry_info(const QString& path);

// Renames `from` to `to` only while nothing of that name exists: never replaces an entry.
bool rename_to_new_name(const QString& from, const QString& to);

// Renames `from` over `to` in one step, replacing a file of that name. On Windows this also
// works while another program has `to` open and shares it for deletion; a reader that does not
// share it (as many viewers do) keeps the old file in place, and this fails.
bool replace_file(const QString& from, const QString& to);

// Deletes `path`. True when it is gone, also when it was not there.
bool remove_file(const QString& path);

// On Windows, virus scanners, Explorer's thumbnailer, the search indexer and OneDrive open a
// new file for a moment without shared deletion; renames and deletes that meet such a reader
// (or a file whose deletion is still pending) are tried again with back-off for about this
// long before they fail.
inline constexpr int held_file_retry_ms = 2000;

} // namespace lumotra
