#pragma once

#include <QString>

namespace lumotra {

// The name a picture is written and saved under: the thread's date as the site wrote it,
// "-", 16 random digits and ".jpg".
QString picture_file_name(const QString& tail_info);

// True for a name that picture_file_name makes: a site date (four, then one or two, then one
// or two decimal digits of any script, as the date pattern reads them), "-", 16 digits, ".jpg".
bool is_picture_file_name(const QString& name);

// True for the name of a dated folder of saved pictures: a date text YYYY-MM-DD.
bool is_date_folder_name(const QString& name);

} // namespace lumotra
