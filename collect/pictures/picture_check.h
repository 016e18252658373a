#pragma once

#include "collect_context.h"
#include "log_pane.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace lumotra {

inline constexpr char output_folder[] = "img_ewm";
inline const QString group_code_found = QStringLiteral("下载到微信二维码");
// Logged and shown when pictures cannot be saved, once for each kind of fault until a picture
// has been saved again. The working folder refuses the pictures:
inline const QString unwritable_folder_text =
    QStringLiteral("无法在程序所在的文件夹里保存图片：这个文件夹不能写入。请把程序解压到您自己的"
                   "文件夹（例如桌面或“文档”）里再运行。");
// The drive is full; %1 is the drive (a folder on Linux), %2 the space left (space_left_text).
inline const QString disk_full_text = QStringLiteral(
    "无法保存图片：磁盘 %1 已满，只剩 %2 可用空间。腾出空间之前，采集到的图片都不会被保存。"
    "请删除一些不需要的文件；采集会继续进行，有了空间以后会自动接着保存图片。");
// A file stands where img_ewm or its dated folder should be; %1 is that file.
inline const QString file_in_the_way_text =
    QStringLiteral("无法保存图片：“%1”是一个文件，占住了保存图片的文件夹的位置。请把这个文件移走或"
                   "改名；采集会继续进行，之后的图片会保存在这里新建的文件夹里。");

// No picture worker could be started; %1 is its executable.
inline const QString no_worker_text =
    QStringLiteral("无法检查图片：程序的图片检查程序“%1”无法启动，采集到的图片都不会被检查和保存。"
                   "请重新解压完整的程序包再运行。");

// The system refused a picture worker one of its walls (a token, the integrity, the desktop,
// the job, the system-call filter): no picture can be checked on this computer as it is set,
// and unpacking the program again changes nothing.
inline const QString walls_refused_text =
    QStringLiteral("无法检查图片：这台电脑的系统不允许程序的图片检查在受保护的进程里运行，"
                   "采集到的图片都不会被检查和保存。重新解压程序包也不能解决这个问题；请把这条"
                   "消息和您的系统版本发给软件作者（反馈QQ在窗口标题里）。");

// Free space as the full-disk notice gives it: "512 字节", "80 KB", "3.5 MB", "1.2 GB".
QString space_left_text(qint64 bytes);

struct Img_result {
    bool ok = false;
    QString temp_name; // in the working folder; the caller deletes it when ok
};

// What the codes of one picture say: how many hold the group link, and whether the reading
// stopped at a symbol whose data is not UTF-8 (the symbols after it are not looked at).
struct Symbol_reading {
    int group_codes = 0;
    bool stopped_on_invalid = false;
};
Symbol_reading read_symbols(const std::vector<std::string>& symbols,
                            const QString& group_link_prefix);

// The address of a picture from its sign.
QString picture_address(const QString& picture_base, const QString& sign);

// Downloads one picture into a temporary file in the working folder, reads its codes and
// saves a copy under img_ewm/<time1>/ when one holds the group-invitation link. On failure
// the temporary file is gone already.
Img_result get_img(const Context& ctx, const QString& img_url, const QString& tail_info,
                   const QString& time1, const std::shared_ptr<Log_pane>& texts);

// Logs and checks every picture of the first content block of a thread, one after another,
// leaving no temporary file behind.
void picture_pass(const Context& ctx, Page_reader& reader, Text_view block,
                  const QString& tail_info, const QString& time1,
                  const std::shared_ptr<Log_pane>& texts);

} // namespace lumotra
