#pragma once

#include <QPlainTextEdit>

namespace lumotra {

// Qt keeps a block's layout, some 500 bytes, from the first time the block is drawn for as long
// as the block lives, and the log pane keeps its lines for the whole run. Once a line that was
// in view has moved out of it, its block is made again without one: the line feed above it is
// taken out and put back with the same formats. That frees the block, layout and all, and leaves
// the text, the user's cursor and selection as they were.
class Log_pane_layouts {
public:
    // Before lines go in at the top of `pane`: what is in view now, and so was drawn.
    void note_seen(QPlainTextEdit* pane);
    // After they went in; on the UI thread. The pane's undo is off, so the remaking leaves no
    // history either.
    void release_unseen(QPlainTextEdit* pane);

private:
    // Lines in view, counted from the oldest line, which lines that come in at the top never
    // move: before the last lines went in, and after.
    struct Seen {
        int first = 0, last = -1;
    };
    static Seen in_view(QPlainTextEdit* pane);
    Seen seen_before_;
    Seen seen_after_;
};

} // namespace lumotra
