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
    // After lines went in at the top of `pane`; on the UI thread. The pane's undo is off, so
    // the remaking leaves no history either.
    void release_unseen(QPlainTextEdit* pane);

private:
    // The lines in view after the last call, and so drawn since, counted from the oldest line,
    // which lines that come in at the top never move.
    int seen_first_ = 0;
    int seen_last_ = -1;
};

} // namespace lumotra
