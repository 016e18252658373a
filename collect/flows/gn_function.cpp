/*
 * Walks a forum's list pages or the result pages of a keyword search and starts a detached worker
 * for the threads it finds. ba_content and key_word read those pages on the calling thread;
 * Post_cai and key_cai run on the workers, get one thread page through response_tie and pass its
 * content block to picture_pass. The forum flow judges age in the worker, by the date on the
 * thread page, while the keyword flow judges it beforehand, by the date in the result. The
 * Flow_result covers only the walk, not how the workers fared.
 */
#include "gn_function.h"

#include "date_text.h"
#include "detached_worker.h"
#include "page_patterns.h"
#include "page_requests.h"
#include "picture_check.h"
#include "query_encoding.h"

namespace lumotra {

namespace {

void report_blocked(const Log_ptr& texts) {
    // Logged first, because notice returns only once the user has dismissed it.
    texts->log(blocked_text);
    texts->notice(notice_title, blocked_text);
}

QString today_cutoff(const Context& ctx, int days) {
    return cutoff_text(ctx->clock->today(), days);
}

} // namespace

QString skip_text(int days) {
    return QStringLiteral("帖子非近%1天发布，跳过！").arg(days);
}

QString list_page_address(const QString& forum_base, const QString& kw, int offset) {
    return forum_base + QStringLiteral("/f?kw=") + QString::fromLatin1(encode_forum_name(kw)) +
           QStringLiteral("&ie=utf-8&pn=") + QString::number(offset);
}

std::optional<QString> results_page_address(const QString& forum_base, const QString& key,
                                            int page) {
    const std::optional<QByteArray> qw = encode_keyword(key);
    if (!qw)
        return std::nullopt;
    return forum_base + QStringLiteral("/f/search/res?isnew=1&kw=&qw=") + QString::fromLatin1(*qw) +
           QStringLiteral("&rn=10&pn=") + QString::number(page) +
           QStringLiteral("&sd=&ed=&sm=1&only_thread=1");
}

List_page response_data(const Context& ctx, Page_reader& reader, const QString& url) {
    const Page_answer answer = read_page(fetch_page(ctx, url));
    List_page page;
    page.fetched = answer.ok;
    page.error = answer.error;
    // The entries found are views into answer.text, which dies with this function, so they are
    // copied out.
    for (const Text_view& entry : list_entries(reader, answer.text.view()))
        page.entries.append(Page_text::copy_of(entry));
    return page;
}

Thread_page response_tie(const Context& ctx, const QString& t_url, Content_form form) {
    // The body stays as the site sent it (gzip) until this worker's turn to read it.
    Http_response response = fetch_page(ctx, t_url);
    Thread_page page;
    if (!response.ok)
        return page;
    // Taken after the download, so a slow connection never uses up a turn. Declared before the
    // reader and the answer, so both are freed before the turn passes to the next worker.
    const Page_turns::Turn turn(*ctx->page_turns);
    // The page's own reader: a JIT stack that a long page needed goes with the page, not
    // with the worker's picture pass.
    Page_reader page_reader;
    const Page_answer answer = read_page(std::move(response));
    page.fetched = answer.ok; // false also for a broken answer
    if (!answer.ok)
        return page;
    const Page_text& text = answer.text;
    page.empty = text.isEmpty();
    // Only what the worker goes on with is kept; the page itself goes with the turn.
    if (form == Content_form::forum) {
        // Only the first tail fragment is searched; when it holds no date, tail_info stays unset
        // and no later fragment is tried.
        if (const std::optional<Text_view> tail = first_tail_fragment(page_reader, text.view())) {
            if (const std::optional<Text_view> date = first_date(page_reader, *tail))
                page.tail_info = date->toString();
        }
        if (const std::optional<Text_view> block = first_content_block(page_reader, text.view()))
            page.block = Page_text::copy_of(*block);
    } else if (const std::optional<Text_view> block =
                   first_loose_content_block(page_reader, text.view())) {
        page.block = Page_text::copy_of(*block);
    }
    return page;
}

void Post_cai(const Context& ctx, const Page_text& i, const Log_ptr& texts, const QString& time1,
              int Acquisition_time) {
    Page_reader reader;
    const std::optional<Text_view> link = entry_link(reader, i.view());
    if (!link)
        return;
    const QString t_url = ctx->settings.forum_base + link->toString();
    texts->log(t_url);
    const Thread_page page = response_tie(ctx, t_url, Content_form::forum);
    if (!page.fetched)
        return;
    // Must come before the check for a date: an empty page has no date either and would end
    // unreported.
    if (page.empty) {
        report_blocked(texts);
        return;
    }
    if (!page.tail_info) // no tail fragment, or no date in it
        return;
    if (older_than_cutoff(*page.tail_info, today_cutoff(ctx, Acquisition_time))) {
        texts->log(skip_text(Acquisition_time));
        return;
    }
    if (!page.block)
        return;
    picture_pass(ctx, reader, page.block->view(), *page.tail_info, time1, texts);
}

Flow_result ba_content(const Context& ctx, const QString& kw, const Log_ptr& texts,
                       const QString& time1, int Acquisition_time) {
    Page_reader reader;
    for (int index = 0; index < list_pages; ++index) {
        // Two rounds with a page size of 50 ask for offsets 0 and 50.
        const QString url = list_page_address(ctx->settings.forum_base, kw, index * list_page_size);
        const List_page page = response_data(ctx, reader, url);
        if (!page.fetched)
            return {Flow_failure::list_request_failed, page.error, kw};
        // Another status than 200 also leaves the entries empty and is reported as a block; the
        // walk still goes on to the next list page.
        if (page.entries.isEmpty()) {
            report_blocked(texts);
            continue;
        }
        for (qsizetype n = 0; n < page.entries.size(); ++n) {
            start_detached_worker(ctx,
                                  [ctx, entry = page.entries[n], texts, time1, Acquisition_time] {
                                      Post_cai(ctx, entry, texts, time1, Acquisition_time);
                                  });
            // n starts at 0, so the first entry is followed by a pause of its own: 25 entries
            // pause after n = 0, 10 and 20, 15 seconds in all.
            if (n % forum_burst == 0)
                ctx->clock->sleep_seconds(pacing_sleep_seconds);
        }
    }
    return {Flow_failure::none, {}, kw};
}

void key_cai(const Context& ctx, const QString& t_url, const QString& tail_info,
             const QString& time1, const Log_ptr& texts) {
    texts->log(t_url);
    Page_reader reader;
    const Thread_page page = response_tie(ctx, t_url, Content_form::loose);
    // empty starts out true, so a failed request ends here too.
    if (page.empty || !page.block)
        return;
    picture_pass(ctx, reader, page.block->view(), tail_info, time1, texts);
}

Flow_result key_word(const Context& ctx, const QString& key, int dys, const Log_ptr& texts) {
    // Settles once that the key can be encoded, which is what lets the loop dereference
    // results_page_address unchecked.
    if (!encode_keyword(key))
        return {Flow_failure::keyword_not_gbk, key, key};
    // Taken once, so the workers of one search get the same day even when it runs past midnight;
    // the cutoff below asks the clock anew for each result.
    const QString Release_time = date_text(ctx->clock->today());
    Page_reader reader;
    int failed_in_row = 0;
    for (int page_number = 1; page_number <= keyword_max_pages; ++page_number) {
        const QString url = *results_page_address(ctx->settings.forum_base, key, page_number);
        const Page_answer answer = read_page(fetch_page(ctx, url));
        if (!answer.ok)
            return {Flow_failure::results_request_failed, answer.error, key};
        if (answer.status != 200) {
            // Only failures in a row count: two bad pages, a good one and another bad one leave
            // the count at 1. Reaching the limit ends the search without a failure.
            if (++failed_in_row >= keyword_max_failed_pages)
                break;
            continue;
        }
        failed_in_row = 0;
        const QList<Search_result> results = search_results(reader, answer.text.view());
        if (results.isEmpty())
            break;
        for (qsizetype n = 0; n < results.size(); ++n) {
            const Search_result& result = results[n];
            const QString date_text = result.date_text.toString();
            // Ends the whole search, not just this page, so it relies on results coming newest
            // first. Workers already started go on.
            if (older_than_cutoff(date_text, today_cutoff(ctx, dys)))
                return {Flow_failure::none, {}, key};
            // The comparison took the whole text, but the worker gets only the date found in it.
            const std::optional<Text_view> tail_info = first_date(reader, result.date_text);
            if (!tail_info)
                return {Flow_failure::result_without_date, date_text, key};
            const QString t_url = ctx->settings.forum_base + result.link.toString();
            // The job owns copies of its texts, as it may still run when this page and its results
            // are gone.
            start_detached_worker(ctx, [ctx, t_url, tail = tail_info->toString(), Release_time,
                                        texts] { key_cai(ctx, t_url, tail, Release_time, texts); });
            // Ten results pause after n = 0 and n = 8.
            if (n % keyword_burst == 0)
                ctx->clock->sleep_seconds(pacing_sleep_seconds);
        }
    }
    return {Flow_failure::none, {}, key};
}

} // namespace lumotra
