#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace lumotra::test {

// A helper program built beside the test (save_loop, window_driver), by a path that works
// on every system.
QString helper_program(const QString& name);

// The picture worker as the build made it, beside the program (the tests and benchmarks lie
// in a folder of their own), or beside the test in the test zip. Before the application object
// exists, from the program's path as it was started (argv[0]).
QString built_picture_worker();
QString built_picture_worker(const char* argv0);

// A file's bytes, empty when it cannot be read.
QByteArray read_file(const QString& path);
// Writes `bytes` to `path`, created or replaced, with the plain file functions.
bool write_plain(const QString& path, const QByteArray& bytes);

// True when this Windows program runs under Wine, which lacks a few Windows features.
bool running_under_wine();

// Where Wine, which enforces less than Windows, lets through what Windows refuses: false under
// Wine, true elsewhere. On a real Windows the row also says that it asserts what only a real
// Windows holds ("asserted on a real Windows"), which the test zip's runner lists.
bool not_under_wine();
inline constexpr char real_windows_note[] = "asserted on a real Windows";

// The row skips under Wine, for `reason`, when `wine_let_it_through`; on a real Windows it goes
// on and asserts.
#define LUMOTRA_SKIP_UNDER_WINE_IF(wine_let_it_through, reason)                                    \
    do {                                                                                           \
        if (!::lumotra::test::not_under_wine() && (wine_let_it_through))                           \
            QSKIP(reason);                                                                         \
    } while (false)

// True when a file browser would not list `path`: the hidden attribute on Windows, a
// leading dot elsewhere.
bool hidden_from_user(const QString& path);

// Sets the time `path` was last written, also for a read-only file.
bool set_modified_time(const QString& path, const QDateTime& when);

// Makes `link` a link to the folder `target` (an absolute path): a symbolic link, or on Windows
// a directory junction.
bool make_folder_link(const QString& link, const QString& target);

// True when `path` carries Windows' temporary attribute (never elsewhere).
bool marked_temporary(const QString& path);

// Holds a file open for reading as an image viewer does, for as long as it lives. On Windows
// `share_delete` says whether others may still rename or delete it meanwhile.
class Open_for_reading {
public:
    Open_for_reading(const QString& path, bool share_delete);
    ~Open_for_reading();
    Open_for_reading(const Open_for_reading&) = delete;
    Open_for_reading& operator=(const Open_for_reading&) = delete;
    bool ok() const { return ok_; }

private:
    void* handle_ = nullptr;
    bool ok_ = false;
};

} // namespace lumotra::test
