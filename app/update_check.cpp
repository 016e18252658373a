/*
 * Fetches a manifest and turns it into a notice, an update message that ends the program, or
 * nothing. bbgx makes the request and the window calls; read_manifest only parses, so it needs
 * neither network nor window. A failed request or an unusable body ends silently.
 */
#include "update_check.h"

#include "date_text.h"
#include "gn_function.h"
#include "http_client.h"
#include "window_bridge.h"

#include <QStringDecoder>

namespace lumotra {

Manifest_verdict read_manifest(const QByteArray& body, const QString& edition) {
    // Strict UTF-8 whatever the response declares; a byte-order mark stays part of line 1.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                     QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {};
    // Cut at line feeds only: a carriage return stays part of its line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Even an empty body splits into one empty line, so lines[0] exists. With edition 1.1, a first
    // line of 1.2 means an update.
    if (compare_code_points(edition, lines[0]) < 0) {
        if (lines.size() < 3)
            return {};
        const QString& address = lines[1];
        // For anything else the address comes back empty, and bbgx shows the message without
        // opening a browser.
        const bool web = address.startsWith(QLatin1String("http://")) ||
                         address.startsWith(QLatin1String("https://"));
        return {Manifest_verdict::update, lines[2], web ? address : QString()};
    }
    if (lines.size() < 4 || lines[3] == QLatin1String("0"))
        return {};
    return {Manifest_verdict::notice, lines[3], {}};
}

void bbgx(const Context& ctx, const QString& edition, const std::shared_ptr<Window_bridge>& ui) {
    Http_request request;
    request.url = ctx->settings.manifest_url;
    request.limits = page_limits; // 15 s to connect, 30 s without data: then silently nothing
    request.extra_ca_pem = ctx->settings.extra_ca_pem;
    const Http_response response = http_get(request);
    if (!response.ok)
        return;
    const Manifest_verdict verdict = read_manifest(response.body, edition);
    switch (verdict.kind) {
    case Manifest_verdict::nothing:
        return;
    case Manifest_verdict::notice:
        ui->notice(notice_title, verdict.message);
        return;
    case Manifest_verdict::update:
        // Blocks this worker until the user dismisses the message; only then does the browser
        // open.
        ui->notice(update_title, verdict.message);
        if (!verdict.download.isEmpty())
            ui->open_url(verdict.download);
        // Queued after open_url to the same thread, so the address is opened before the event loop
        // ends.
        ui->end_program();
        return;
    }
}

} // namespace lumotra
