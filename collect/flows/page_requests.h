#pragma once

#include "collect_context.h"
#include "http_client.h"
#include "page_text.h"

#include <QString>

namespace lumotra {

// One page request to the forum site (list, thread or results page): the browser identity,
// the page limits, compressed bodies asked for and handed back as sent.
Http_response fetch_page(const Context& ctx, const QString& url);

// What a page's answer reads as. Every page goes through this one step, whatever its kind,
// so that the answer alone decides its reading.
struct Page_answer {
    bool ok = false; // false: the request failed, or its body is broken (see error)
    QString error;
    long status = 0;
    Page_text text; // the decoded page with status 200, else empty
};

// Undoes the codings and decodes the charset; the response's body is dropped on the way.
Page_answer read_page(Http_response&& response);

} // namespace lumotra
