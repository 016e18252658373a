/*
 * Fetches a page and reads its answer in two separate steps, so that a caller can hold the
 * compressed body until it is ready to decode. read_page consumes the response: it undoes the
 * content coding first, then decodes the charset.
 */
#include "page_requests.h"

#include "charset_decoding.h"
#include "content_decoding.h"
#include "gn_function.h"

namespace lumotra {

Http_response fetch_page(const Context& ctx, const QString& url) {
    Http_request request;
    request.url = url;
    request.headers = {header_user_agent};
    request.limits = page_limits;
    request.accept_compressed = true;
    request.extra_ca_pem = ctx->settings.extra_ca_pem;
    return http_get(request);
}

Page_answer read_page(Http_response&& response) {
    Page_answer answer;
    answer.status = response.status;
    if (!response.ok) {
        answer.error = response.error;
        return answer;
    }
    // Every answer is undone, whatever its status: a broken one is a failed request.
    std::optional<QByteArray> body = decode_content(response.body, response.content_encoding);
    // Lets go of the body as sent before the charset decoding builds yet another form of the page.
    response.body = QByteArray();
    if (!body) {
        answer.error = QStringLiteral("broken body (Content-Encoding: %1)")
                           .arg(QString::fromLatin1(response.content_encoding));
        return answer;
    }
    answer.ok = true;
    // A 404 with an intact body stays ok with empty text, so callers must look at the status or
    // the text as well.
    if (response.status == 200)
        answer.text = decode_page(*body, response.content_type);
    return answer;
}

} // namespace lumotra
