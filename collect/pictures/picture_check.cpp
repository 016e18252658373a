#include "picture_check.h"

#include "charset_decoding.h"
#include "http_client.h"
#include "page_patterns.h"
#include "picture_names.h"
#include "picture_readers.h"
#include "platform/file_ops.h"
#include "safe_save.h"

namespace lumotra {

namespace {

Img_result fail_and_remove(const QString& temp_name) {
    remove_file(temp_name);
    return {};
}

// A program unzipped where it may not write (Program Files, a locked share) would otherwise
// log every picture and save none without a word: the first worker to meet it tells why.
Img_result fail_unwritable(const Context& ctx, const QString& temp_name,
                           const std::shared_ptr<Log_pane>& texts) {
    remove_file(temp_name);
    if (!ctx->told_unwritable_folder->exchange(true)) {
        texts->log(unwritable_folder_text);
        texts->notice(notice_title, unwritable_folder_text);
    }
    return {};
}

} // namespace

Symbol_reading read_symbols(const QList<QByteArray>& symbols, const QString& group_link_prefix) {
    Symbol_reading reading;
    for (const QByteArray& data : symbols) {
        if (!is_valid_utf8(data)) {
            reading.stopped_on_invalid = true;
            break;
        }
        if (QString::fromUtf8(data).contains(group_link_prefix, Qt::CaseSensitive))
            ++reading.group_codes;
    }
    return reading;
}

QString picture_address(const QString& picture_base, const QString& sign) {
    return picture_base + QStringLiteral("/forum/w%3D580/sign=") + sign + QStringLiteral(".jpg");
}

Img_result get_img(const Context& ctx, const QString& img_url, const QString& tail_info,
                   const QString& time1, const std::shared_ptr<Log_pane>& texts) {
    Http_request request;
    request.url = img_url;
    request.limits = picture_limits;
    request.extra_ca_pem = ctx->settings.extra_ca_pem;
    const Http_response response = http_get(request);
    if (!response.ok)
        return {};

    const QString temp_name = picture_file_name(tail_info);
    if (!write_scratch_file(temp_name, response.body))
        return fail_unwritable(ctx, temp_name, texts);

    // The bytes just written are the file's content; decoding them spares reading it back.
    // Decoding and scanning are CPU work on a whole-picture buffer: a few at a time, like
    // pages; the download before and the copies after never wait.
    Symbol_reading reading;
    {
        const Page_turns::Turn turn(*ctx->picture_turns);
        const Picture_readers::Loan reader(shared_picture_readers());
        const std::optional<Grey_picture> picture = reader->decode_grey(response.body);
        if (!picture)
            return fail_and_remove(temp_name);
        reading = read_symbols(scan_symbols(*picture), ctx->settings.group_link_prefix);
    }
    // Each group code copies the same file under the same name again, and logs again.
    const QString folder = QLatin1String(output_folder) + QLatin1Char('/') + time1;
    for (int i = 0; i < reading.group_codes; ++i) {
        if (!make_folder(folder))
            return fail_unwritable(ctx, temp_name, texts);
        if (!save_whole_file(folder, temp_name, response.body))
            return fail_and_remove(temp_name);
        texts->log(group_code_found + temp_name);
    }
    if (reading.stopped_on_invalid)
        return fail_and_remove(temp_name);
    return {true, temp_name};
}

void picture_pass(const Context& ctx, Page_reader& reader, Text_view block,
                  const QString& tail_info, const QString& time1,
                  const std::shared_ptr<Log_pane>& texts) {
    for (const Text_view& sign : ctx->picture_pattern->signs(reader, block)) {
        const QString address = picture_address(ctx->settings.picture_base, sign.toString());
        texts->log(address);
        const Img_result result = get_img(ctx, address, tail_info, time1, texts);
        if (result.ok)
            remove_file(result.temp_name);
    }
}

} // namespace lumotra
