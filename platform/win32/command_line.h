#pragma once

#include <string>
#include <string_view>

namespace korvane {

/// The argument text of a full command line: what follows the program's name, which may be
/// in double quotes, and the blanks after it.
std::u16string ArgumentText(std::u16string_view commandLine);

/// The program's folder from the full path of its executable: everything before the last
/// backslash, which is kept for the root folder of a drive ("C:\").
std::u16string FolderOf(std::u16string_view modulePath);

}  // namespace korvane
