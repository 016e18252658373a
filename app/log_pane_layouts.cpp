#include "log_pane_layouts.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace lumotra {

namespace {

struct Block_range {
    int first = 0, last = -1; // block numbers, from the top
};

// The blocks that may be in view or near it: the view's top block, as many after it as the pane
// has lines (every block takes at least one), and two views' worth on either side, which Qt
// lays out too when it places a cursor out of view (for the input method, say).
Block_range blocks_in_view(QPlainTextEdit* pane) {
    const QTextDocument* doc = pane->document();
    const int top = doc->findBlockByLineNumber(pane->verticalScrollBar()->value()).blockNumber();
    const int lines = pane->viewport()->height() / std::max(1, pane->fontMetrics().lineSpacing());
    return {std::max(0, top - 2 * lines - 1), std::max(0, top) + 3 * lines + 1};
}

} // namespace

Log_pane_layouts::Seen Log_pane_layouts::in_view(QPlainTextEdit* pane) {
    const int lines = pane->document()->blockCount() - 1; // and the empty one after the last '\n'
    const Block_range view = blocks_in_view(pane);
    // Counted from the oldest line's end; the same numbers turn the other way back.
    return {lines - 1 - view.last, lines - 1 - view.first};
}

void Log_pane_layouts::note_seen(QPlainTextEdit* pane) {
    seen_before_ = in_view(pane);
}

void Log_pane_layouts::release_unseen(QPlainTextEdit* pane) {
    QTextDocument* doc = pane->document();
    const int lines = doc->blockCount() - 1;
    const Block_range view = blocks_in_view(pane);
    const auto turned = [lines](int n) { return lines - 1 - n; };
    const QTextCursor user = pane->textCursor();
    const int user_block = doc->findBlock(user.position()).blockNumber();
    const int anchor_block = doc->findBlock(user.anchor()).blockNumber();
    QTextCursor edit;
    const auto release = [&](int seen) {
        const int n = turned(seen);
        if ((n >= view.first && n <= view.last) || n < 1)
            return; // still in view, or the top line, with no line feed above it
        // The user's cursor and selection ends, and a text being composed there, stay as they
        // are.
        if (n == user_block || n - 1 == user_block || n == anchor_block || n - 1 == anchor_block)
            return;
        if (edit.isNull()) {
            edit = QTextCursor(doc);
            edit.beginEditBlock(); // one change for the pane to take in, however many lines
        }
        const QTextBlock block = doc->findBlockByNumber(n);
        const QTextBlockFormat block_format = block.blockFormat();
        const QTextCharFormat char_format = block.charFormat(); // the line feed's own format
        edit.setPosition(block.position() - 1);
        edit.deleteChar();                           // block n goes, with its layout
        edit.insertBlock(block_format, char_format); // and comes back without one
    };
    // What was in view before the lines went in, and what was in view after the last ones
    // (drawn before the pane scrolled after them, as it does to keep a focused cursor in view);
    // past the last line: the pane was emptied.
    const Seen before = seen_before_;
    const Seen after_last = seen_after_;
    for (int seen = std::max(before.first, 0); seen <= std::min(before.last, lines - 1); ++seen)
        release(seen);
    for (int seen = std::max(after_last.first, 0); seen <= std::min(after_last.last, lines - 1);
         ++seen) {
        if (seen < before.first || seen > before.last)
            release(seen);
    }
    if (!edit.isNull())
        edit.endEditBlock();
    seen_after_ = in_view(pane);
}

} // namespace lumotra
