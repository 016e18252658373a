#pragma once

#include <QString>

namespace lumotra {

// The form in which Windows' file functions take a path of any length, as Qt passes paths
// itself: absolute, with "\" separators and the \\?\ prefix, or \\?\UNC\server\share\... for
// a share. A relative path is taken from the current folder, so it is never resolved twice.
QString long_path_form(const QString& path);

} // namespace lumotra
