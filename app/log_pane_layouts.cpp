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

// The blocks that may be in view: the view's top block, as many after it as the pane has
// lines (every block takes at least one) and one more on either side.
Block_range blocks_in_view(QPlainTextEdit* pane) {
    const QTextDocument* doc = pane->document();
    const int top = doc->findBlockByLineNumber(pane->verticalScrollBar()->value()).blockNumber();
    const int lines = pane->viewport()->height() / std::max(1, pane->fontMetrics().lineSpacing());
    return {std::max(0, top - 1), std::max(0, top) + lines + 1};
}

} // namespace

void Log_pane_layouts::release_unseen(QPlainTextEdit* pane) {
    QTextDocument* doc = pane->document();
    const int lines = doc->blockCount() - 1; // the last block is the empty one after the last '\n'
    const Block_range view = blocks_in_view(pane);
    // From the oldest line's end to the top; the same numbers turn the other way back.
    const auto turned = [lines](int n) { return lines - 1 - n; };
    const int seen_first = std::max(seen_first_, 0);
    const int seen_last = std::min(seen_last_, lines - 1); // past it: the pane was emptied
    seen_first_ = turned(view.last);
    seen_last_ = turned(view.first);
    const QTextCursor user = pane->textCursor();
    const int user_block = doc->findBlock(user.position()).blockNumber();
    const int anchor_block = doc->findBlock(user.anchor()).blockNumber();
    QTextCursor edit;
    for (int seen = seen_first; seen <= seen_last; ++seen) {
        const int n = turned(seen);
        if ((n >= view.first && n <= view.last) || n < 1)
            continue; // still in view, or the top line, with no line feed above it
        // The user's cursor and selection ends, and a text being composed there, stay as they
        // are.
        if (n == user_block || n - 1 == user_block || n == anchor_block || n - 1 == anchor_block)
            continue;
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
    }
    if (!edit.isNull())
        edit.endEditBlock();
}

} // namespace lumotra
