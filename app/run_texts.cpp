#include "run_texts.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace lumotra {

QString abort_line(const Flow_result& result) {
    QString why;
    switch (result.failure) {
    case Flow_failure::list_request_failed:
        why = QStringLiteral("贴吧列表页请求失败");
        break;
    case Flow_failure::results_request_failed:
        why = QStringLiteral("搜索结果页请求失败");
        break;
    case Flow_failure::keyword_not_gbk:
        why = QStringLiteral("关键词含有无法按GBK编码的字符");
        break;
    case Flow_failure::result_without_date:
        why = QStringLiteral("搜索结果缺少发布日期");
        break;
    case Flow_failure::none:
        why = QStringLiteral("未知原因");
        break;
    }
    // A failed request says why in the network's own words (no connection, a certificate, a
    // time limit), so that a blocked network can be told from a wrong name.
    const bool request_failed = result.failure == Flow_failure::list_request_failed ||
                                result.failure == Flow_failure::results_request_failed;
    if (request_failed && !result.detail.isEmpty())
        why += QStringLiteral("（%1）").arg(result.detail.simplified().left(200));
    return abort_prefix + QStringLiteral("“%1”%2，后面的行未采集").arg(result.line, why);
}

QStringList input_lines(const QString& box_text) {
    QString text = box_text;
    text.remove(QLatin1Char(' '));
    // Shift+Enter breaks a line inside the box's block with U+2028: the box shows a line break,
    // so it is one.
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

QString box_text(const QPlainTextEdit* box) {
    // toPlainText() would turn a no-break space into a space and U+2028 into a line feed;
    // the raw text keeps both, with U+2029 between blocks.
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace lumotra
