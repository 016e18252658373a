#pragma once

#include "collect_context.h"
#include "log_pane.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace lumotra {

using Log_ptr = std::shared_ptr<Log_pane>;

inline const QString blocked_text =
    QStringLiteral("触发人机验证或者IP被封禁！，采集下一个贴吧请等待几分钟或者切换自己IP地址！");
QString skip_text(int days);

// The browser identity sent with every page request (never with pictures or the manifest).
inline constexpr char header_user_agent[] =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/88.0.4324.190 Safari/537.36";

inline constexpr int list_page_size = 50;
inline constexpr int list_pages = 2;
inline constexpr int forum_burst = 10;
inline constexpr int keyword_burst = 8;
inline constexpr int pacing_sleep_seconds = 5;
// The keyword search also stops at the first empty results page, after this many pages in
// a row that did not come back with status 200, and after this many pages in all.
inline constexpr int keyword_max_failed_pages = 3;
inline constexpr int keyword_max_pages = 100;

// Why a flow gave up; the run that called it stops there.
enum class Flow_failure {
    none,
    list_request_failed,    // a list page could not be fetched at all
    results_request_failed, // a results page could not be fetched at all
    keyword_not_gbk,        // the keyword has characters GBK cannot hold
    result_without_date,    // a result within the window carries no date
};

struct Flow_result {
    Flow_failure failure = Flow_failure::none;
    QString detail; // short technical reason (the request error, the offending text)
    QString line;   // the input line the flow worked on
    bool ok() const { return failure == Flow_failure::none; }
};

struct List_page {
    bool fetched = false; // false: the request itself failed (see error)
    QString error;
    QList<Page_text> entries; // empty unless the page came back with status 200
};

// Which content block a worker reads: the forum flow's two forms, or the keyword flow's
// loose form.
enum class Content_form { forum, loose };

// What a worker keeps of its thread page; the page itself is dropped once read.
struct Thread_page {
    bool fetched = false; // false: the request itself failed (no connection, a broken answer)
    bool empty = true;    // no text: another status than 200, or an empty body
    std::optional<QString> tail_info; // forum form: the first date in the first tail fragment
    std::optional<Page_text> block;   // the first content block of the form asked for
};

QString list_page_address(const QString& forum_base, const QString& kw, int offset);
std::optional<QString> results_page_address(const QString& forum_base, const QString& key,
                                            int page);

// The reader is the calling thread's own (see Page_reader).
List_page response_data(const Context& ctx, Page_reader& reader, const QString& url);
// Reads the page with a reader of its own, during the page's turn (Page_turns).
Thread_page response_tie(const Context& ctx, const QString& t_url, Content_form form);

void Post_cai(const Context& ctx, const Page_text& i, const Log_ptr& texts, const QString& time1,
              int Acquisition_time);
Flow_result ba_content(const Context& ctx, const QString& kw, const Log_ptr& texts,
                       const QString& time1, int Acquisition_time);

void key_cai(const Context& ctx, const QString& t_url, const QString& tail_info,
             const QString& time1, const Log_ptr& texts);
Flow_result key_word(const Context& ctx, const QString& key, int dys, const Log_ptr& texts);

} // namespace lumotra
