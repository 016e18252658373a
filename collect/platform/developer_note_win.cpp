#include "platform/developer_note.h"

#include <QString>
#include <windows.h>

namespace lumotra {

void note_for_developers(const std::string& line) {
    const std::wstring wide = QString::fromStdString(line + '\n').toStdWString();
    OutputDebugStringW(wide.c_str());
}

} // namespace lumotra
