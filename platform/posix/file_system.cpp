#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/failure.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "platform/posix/retry.h"

namespace korvane {

const char16_t kPathSeparator = u'/';

namespace {

Failure SystemFailure(const char* what, const std::string& path, int error) {
  return Failure(std::string("cannot ") + what + " " + Quoted(path) + ": " + std::strerror(error));
}

class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixAppendFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Write(std::string_view bytes) override {
    // O_APPEND puts each write at the end as one step, so another process appending to the
    // same file cannot land inside these bytes.
    while (!bytes.empty()) {
      const auto n =
          posix::RetryInterrupted([&] { return ::write(fd_, bytes.data(), bytes.size()); });
      if (n.value < 0) throw SystemFailure("write to", path_, n.error);
      bytes.remove_prefix(static_cast<std::size_t>(n.value));
    }
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      throw SystemFailure("close", path_, error);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  bool PlainFileExists(const std::u16string& path) override {
    struct stat info {};
    // Links are followed: what counts is the entry they lead to.
    if (::stat(EncodeUtf8(path).c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode);
  }

  std::unique_ptr<AppendFile> OpenAppend(const std::u16string& path) override {
    const std::string name = EncodeUtf8(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      throw SystemFailure("open", name, error);
    }
    return std::make_unique<PosixAppendFile>(fd, name);
  }

  std::string EncodeText(std::u16string_view text) override { return EncodeUtf8(text); }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace korvane
