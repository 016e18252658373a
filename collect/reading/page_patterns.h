#pragma once

#include "page_reader.h"
#include "page_text.h"

#include <QList>
#include <QString>
#include <QVarLengthArray>
#include <optional>

namespace lumotra {

struct Search_result {
    Text_view link;      // site-relative thread link, as written in the page
    Text_view date_text; // the whole captured date text
};

// The patterns that read the site's pages. Each is compiled once and shared by all threads;
// the per-match state is the caller's `reader`. Captures are views into the text read, valid
// as long as it is. When the regex engine gives up on a pathological page (its match limit),
// the matches found so far are kept and the rest of the page reads as no match.
QList<Text_view> list_entries(Page_reader& reader, Text_view list_page);
std::optional<Text_view> entry_link(Page_reader& reader, Text_view entry);
// Tail info matches, then post list matches.
QList<Text_view> tail_fragments(Page_reader& reader, Text_view thread_page);
// The first of tail_fragments(), without looking for the rest.
std::optional<Text_view> first_tail_fragment(Page_reader& reader, Text_view thread_page);
std::optional<Text_view> first_date(Page_reader& reader, Text_view text);
// First form, then second form.
QList<Text_view> content_blocks(Page_reader& reader, Text_view thread_page);
// The first of content_blocks(), without looking for the rest.
std::optional<Text_view> first_content_block(Page_reader& reader, Text_view thread_page);
std::optional<Text_view> first_loose_content_block(Page_reader& reader, Text_view thread_page);
QList<Search_result> search_results(Page_reader& reader, Text_view results_page);

// The signs of one content block's pictures. A post seldom has more than a few, and a list
// on the heap for every block cost a sixth of the reading under Windows' heap.
using Picture_signs = QVarLengthArray<Text_view, 8>;

// The picture pattern for a picture base address, which stands in it unescaped.
class Picture_pattern {
public:
    explicit Picture_pattern(const QString& picture_base);
    Picture_signs signs(Page_reader& reader, Text_view block) const;

private:
    Compiled_pattern re_;
};

} // namespace lumotra
