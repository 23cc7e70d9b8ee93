#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvane {

/// The separator that joins a folder and a file name.
extern const char16_t kPathSeparator;

/// A file opened for appending. Destroying it closes it without reporting.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  /// Appends the bytes at the file's current end, in one write.
  virtual void Write(std::string_view bytes) = 0;
  virtual void Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// True when the path names a plain file the way a directory listing reports one: not a
  /// directory, and on systems that have them, neither hidden nor system.
  virtual bool PlainFileExists(const std::u16string& path) = 0;

  /// Opens the file for appending, creating it when it does not exist.
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::u16string& path) = 0;

  /// The bytes that stand for the text in a plain text file of this system.
  virtual std::string EncodeText(std::u16string_view text) = 0;
};

FileSystem& SystemFileSystem();

}  // namespace korvane
