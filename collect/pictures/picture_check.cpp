#include "picture_check.h"

#include "charset_decoding.h"
#include "check_workers.h"
#include "http_client.h"
#include "page_patterns.h"
#include "picture_names.h"
#include "platform/developer_note.h"
#include "platform/disk_space.h"
#include "platform/file_ops.h"
#include "printable_text.h"
#include "safe_save.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace lumotra {

namespace {

Img_result fail_and_remove(const QString& temp_name) {
    remove_file(temp_name);
    return {};
}

// What the user reads about `fault`, met while writing into `folder` (an existing folder).
QString fault_message(const Write_result& fault, const QString& folder) {
    switch (fault.fault) {
    case Write_fault::disk_full: {
        const Disk_space space = disk_space_of(folder);
        return disk_full_text.arg(space.drive, space_left_text(space.free_bytes));
    }
    case Write_fault::in_the_way:
        return file_in_the_way_text.arg(
            QDir::toNativeSeparators(QFileInfo(fault.file_in_the_way).absoluteFilePath()));
    default:
        return unwritable_folder_text;
    }
}

// A full disk, a working folder where the program may not write (Program Files, a locked
// share) or a file in the way would otherwise log every picture and save none without a word:
// the first worker to meet the fault tells why, and tells again only once it has gone away (a
// picture saved) and come back. The picture is skipped.
Img_result fail_to_save(const Context& ctx, const QString& temp_name, const Write_result& fault,
                        const QString& folder, const std::shared_ptr<Log_pane>& texts) {
    remove_file(temp_name);
    if (ctx->told_faults->claim_telling(fault.fault)) {
        const QString message = fault_message(fault, folder);
        texts->log(message);
        texts->notice(notice_title, message);
    }
    return {};
}

// Without a worker no picture can be checked; the user is told once for each cause, and again
// only after a worker has started since. The picture is skipped.
Img_result fail_without_worker(Check_workers& workers, Check_workers::Outcome why,
                               const QString& program, const QString& temp_name,
                               const std::shared_ptr<Log_pane>& texts) {
    remove_file(temp_name);
    if (workers.claim_telling(why)) {
        const QString message = why == Check_workers::Outcome::walls_refused
                                    ? walls_refused_text
                                    : no_worker_text.arg(QDir::toNativeSeparators(
                                          QFileInfo(program).absoluteFilePath()));
        texts->log(message);
        texts->notice(notice_title, message);
    }
    return {};
}

} // namespace

QString space_left_text(qint64 bytes) {
    constexpr qint64 kb = 1024, mb = kb * 1024, gb = mb * 1024;
    if (bytes < kb)
        return QStringLiteral("%1 字节").arg(std::max<qint64>(bytes, 0));
    if (bytes < mb)
        return QStringLiteral("%1 KB").arg(bytes / kb);
    if (bytes < gb)
        return QStringLiteral("%1 MB").arg(double(bytes) / mb, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / gb, 0, 'f', 1);
}

Symbol_reading read_symbols(const std::vector<std::string>& symbols,
                            const QString& group_link_prefix) {
    Symbol_reading reading;
    for (const std::string& symbol : symbols) {
        const QByteArray data =
            QByteArray::fromRawData(symbol.data(), static_cast<qsizetype>(symbol.size()));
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
    const QString working_folder = QStringLiteral(".");
    if (const Write_result written = write_scratch_file(temp_name, response.body); !written)
        return fail_to_save(ctx, temp_name, written, working_folder, texts);

    // The bytes just written are the file's content; checking them spares reading it back.
    // The decode and the scan run in a worker process, which a picture made to crash or hang a
    // decoder costs instead of the program. They are CPU work on a whole-picture buffer: a few
    // at a time, like pages; the download before and the copies after never wait.
    Symbol_reading reading;
    {
        const Page_turns::Turn turn(*ctx->picture_turns);
        const QString program = ctx->settings.picture_worker.isEmpty()
                                    ? default_picture_worker()
                                    : ctx->settings.picture_worker;
        Check_workers& workers = shared_check_workers(program, ctx->settings.picture_check_limit);
        const Check_workers::Result checked = workers.check(response.body);
        // The address comes from a forum page: printed as text alone.
        if (!checked.why.empty())
            note_for_developers("picture " + printable_text(img_url.toUtf8()) +
                                " not checked: worker " + checked.why);
        if (checked.outcome == Check_workers::Outcome::no_worker ||
            checked.outcome == Check_workers::Outcome::walls_refused)
            return fail_without_worker(workers, checked.outcome, program, temp_name, texts);
        if (checked.outcome != Check_workers::Outcome::read || !checked.reply.is_picture)
            return fail_and_remove(temp_name);
        reading = read_symbols(checked.reply.symbols, ctx->settings.group_link_prefix);
    }
    // Every group code logs the picture. The first copies it; a later one of the same check
    // would write the same bytes to the same name again, and writes only when that copy is
    // gone: a reply may hold thousands of codes.
    const QString folder = QLatin1String(output_folder) + QLatin1Char('/') + time1;
    bool copied = false;
    for (int i = 0; i < reading.group_codes; ++i) {
        if (!copied || !QFileInfo::exists(folder + QLatin1Char('/') + temp_name)) {
            if (const Write_result made = make_folder(folder); !made)
                return fail_to_save(ctx, temp_name, made, working_folder, texts);
            if (const Write_result saved = save_whole_file(folder, temp_name, response.body);
                !saved)
                return fail_to_save(ctx, temp_name, saved, folder, texts);
            copied = true;
            ctx->told_faults->picture_saved();
        }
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
