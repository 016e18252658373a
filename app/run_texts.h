#pragma once

#include "gn_function.h"

#include <QString>

class QPlainTextEdit;

namespace lumotra {

inline const QString start_label = QStringLiteral("开始采集");
inline const QString busy_label = QStringLiteral("正在采集");
inline const QString refusal_text = QStringLiteral("麻烦把贴吧名或关键词填一下再提交！");
inline const QString done_text = QStringLiteral("本次采集完成！");
inline const QString start_text = QStringLiteral(
    "软件开始进入采集状态，请不要再点击 如需停止采集 请直接关掉软件，如果采集的数据较多，请耐心等候"
    "采集，可以在软件目录下的 img_ewm 文件夹实时查看采集下来的二维码！");
inline const QString abort_prefix = QStringLiteral("采集中止：");
// Logged when the system refuses the thread a click would start its run on.
inline const QString run_not_started_text =
    QStringLiteral("系统资源不足，本次采集未能启动，请稍后再点击开始采集！");

// The log line for a flow that gave up: which line, and why, in short Chinese.
QString abort_line(const Flow_result& result);

// The lines of the input box: every U+0020 removed, split at every line feed and at every
// line separator (U+2028, which Shift+Enter types).
QStringList input_lines(const QString& box_text);

// The input box's text exactly as typed or pasted: every character stays as it is (a no-break
// space, a line separator U+2028), and only the breaks between the box's blocks become line
// feeds.
QString box_text(const QPlainTextEdit* box);

} // namespace lumotra
