#include "platform/file_system.h"

#include <windows.h>

#include <string>

#include "base/failure.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "platform/win32/win32_text.h"

namespace korvane {

const char16_t kPathSeparator = u'\\';

namespace {

Failure SystemFailure(const char* what, const std::u16string& path, DWORD error) {
  return Failure(std::string("cannot ") + what + " " + Quoted(EncodeUtf8(path)) + ": " +
                 win32::ErrorText(error));
}

class Win32AppendFile final : public AppendFile {
 public:
  Win32AppendFile(HANDLE file, std::u16string path) : file_(file), path_(std::move(path)) {}
  ~Win32AppendFile() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  void Write(std::string_view bytes) override {
    // Opened for appending only: each write lands at the end as one step.
    DWORD written = 0;
    if (!WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      const DWORD error = GetLastError();
      throw SystemFailure("write to", path_, error);
    }
    if (written != bytes.size()) throw SystemFailure("write to", path_, ERROR_WRITE_FAULT);
  }

  void Close() override {
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
      const DWORD error = GetLastError();
      throw SystemFailure("close", path_, error);
    }
  }

 private:
  HANDLE file_;
  std::u16string path_;
};

class Win32FileSystem final : public FileSystem {
 public:
  bool PlainFileExists(const std::u16string& path) override {
    // A directory listing for the name: plain files only, so neither a directory nor a hidden
    // or system file counts; read-only and archive ones do.
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(win32::Wide(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return (found.dwFileAttributes & kNotPlain) == 0;
  }

  std::unique_ptr<AppendFile> OpenAppend(const std::u16string& path) override {
    const HANDLE file =
        CreateFileW(win32::Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      throw SystemFailure("open", path, error);
    }
    return std::make_unique<Win32AppendFile>(file, path);
  }

  std::string EncodeText(std::u16string_view text) override {
    // The ANSI code page, as plain text files on Windows have it; "?" for what it lacks.
    return win32::EncodeInCodePage(text, GetACP());
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace korvane
