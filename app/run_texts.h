#pragma once

#include "gn_function.h"

#include <QString>

namespace lumotra {

inline const QString start_label = QStringLiteral("开始采集");
inline const QString busy_label = QStringLiteral("正在采集");
inline const QString refusal_text = QStringLiteral("麻烦把贴吧名或关键词填一下再提交！");
inline const QString done_text = QStringLiteral("本次采集完成！");
inline const QString start_text = QStringLiteral(
    "软件开始进入采集状态，请不要再点击 如需停止采集 请直接关掉软件，如果采集的数据较多，请耐心等候"
    "采集，可以在软件目录下的 img_ewm 文件夹实时查看采集下来的二维码！");
inline const QString abort_prefix = QStringLiteral("采集中止：");

// The log line for a flow that gave up: which line, and why, in short Chinese.
QString abort_line(const Flow_result& result);

// The lines of the input box: every U+0020 removed, split at every line feed.
QStringList input_lines(const QString& box_text);

} // namespace lumotra
