#include "platform/win32/command_line.h"

#include "base/text.h"

namespace korvane {

std::u16string ArgumentText(std::u16string_view commandLine) {
  std::size_t i = 0;
  if (i < commandLine.size() && commandLine[i] == u'"') {
    // A quoted name ends at its closing quote, whatever follows.
    const std::size_t close = commandLine.find(u'"', 1);
    i = close == std::u16string_view::npos ? commandLine.size() : close + 1;
  } else {
    while (i < commandLine.size() && !IsBlank(commandLine[i])) ++i;
  }
  while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
  return std::u16string(commandLine.substr(i));
}

std::u16string FolderOf(std::u16string_view modulePath) {
  const std::size_t slash = modulePath.rfind(u'\\');
  if (slash == std::u16string_view::npos) return {};
  std::u16string folder(modulePath.substr(0, slash));
  if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
  return folder;
}

}  // namespace korvane
