#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The folder that holds a path's last component, opened one component at a time, for a path
// longer than the system takes in one call. Owns the descriptor.
class Parent {
 public:
  explicit Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos) return;  // relative to the working folder
    const std::string folder = path.substr(0, slash + 1);
    if (folder.front() == '/') Step("/");
    for (std::size_t at = 0; fd_ != -1 && at < folder.size();) {
      const std::size_t end = folder.find('/', at);
      if (end > at) Step(folder.substr(at, end - at).c_str());
      at = end + 1;
    }
  }
  ~Parent() { Close(); }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  int fd() const { return fd_; }
  const char* leaf() const { return leaf_.c_str(); }
  /// The leaf's link, followed: its target becomes the leaf, from the link's folder unless it
  /// is absolute. False, with the errno, when the link or the target's folder cannot be read.
  bool Follow(int link);
  /// The errno of the component that could not be opened, or 0.
  int error() const { return error_; }

 private:
  void Step(const char* component) {
    const auto next = posix::RetryInterrupted(
        [&] { return ::openat(fd_, component, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    Close();
    fd_ = next.value;
    error_ = next.error;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = AT_FDCWD;
  int error_ = 0;
  std::string leaf_;
};

bool Parent::Follow(int link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
  if (length < 0) {
    error_ = errno;
    return false;
  }
  target.resize(static_cast<std::size_t>(length));
  const std::size_t slash = target.rfind('/');
  leaf_ = slash == std::string::npos ? target : target.substr(slash + 1);
  if (slash == std::string::npos) return true;
  const std::string folder = target.substr(0, slash + 1);
  const auto next = posix::RetryInterrupted(
      [&] { return ::openat(fd_, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  Close();
  fd_ = next.value;
  error_ = next.error;
  return fd_ != -1;
}

// What the leaf of a path is once its links are followed, where each link is followed only
// when root or the user the program runs as owns it: the rule of the kernel's
// protected_symlinks, for a folder that others may write. A link of anyone else's could lead
// a program run by root into any file; the leaf is then untrusted. The walk ends at a leaf
// that is no link, or none at all.
enum class Leaf { kReached, kUntrusted, kUnreadable };

Leaf FollowTrustedLinks(Parent& parent) {
  for (int links = 0; links < 40; ++links) {
    if (parent.fd() == -1) return Leaf::kUnreadable;
    const auto link = posix::RetryInterrupted(
        [&] { return ::openat(parent.fd(), parent.leaf(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (link.value < 0) return Leaf::kReached;  // none there: the open will tell
    struct stat info {};
    const bool stated = ::fstat(link.value, &info) == 0;
    if (!stated || !S_ISLNK(info.st_mode)) {
      ::close(link.value);
      return stated ? Leaf::kReached : Leaf::kUnreadable;
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
      ::close(link.value);
      return Leaf::kUntrusted;
    }
    const bool followed = parent.Follow(link.value);
    ::close(link.value);
    if (!followed) return Leaf::kUnreadable;
  }
  return Leaf::kUnreadable;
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
    std::size_t written = 0;
    while (written < bytes.size()) {
      const auto n = posix::RetryInterrupted(
          [&] { return ::write(fd_, bytes.data() + written, bytes.size() - written); });
      if (n.value < 0) {
        Undo(written);
        throw SystemFailure("write to", path_, n.error);
      }
      written += static_cast<std::size_t>(n.value);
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
  // A record is written whole or not at all: the part that a full disk or the file-size limit
  // let through is cut off again, unless another process has appended behind it meanwhile.
  void Undo(std::size_t written) {
    if (written == 0) return;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat info {};
    if (end < 0 || ::fstat(fd_, &info) != 0 || info.st_size != end) return;
    // Should the cut fail, the failure of the write is still what the record reports.
    if (::ftruncate(fd_, end - static_cast<off_t>(written)) != 0) return;
  }

  int fd_;
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  bool PlainFileExists(const std::u16string& path) override {
    const std::string name = EncodeUtf8(path);
    struct stat info {};
    const int result = ::lstat(name.c_str(), &info);
    if (result == 0 && !S_ISLNK(info.st_mode)) return S_ISREG(info.st_mode);
    if (result != 0 && errno != ENAMETOOLONG) return false;
    // Links that may be followed are: what counts is the entry they lead to.
    Parent parent(name);
    if (FollowTrustedLinks(parent) != Leaf::kReached) return false;
    return ::fstatat(parent.fd(), parent.leaf(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
  }

  std::unique_ptr<AppendFile> OpenAppend(const std::u16string& path) override {
    const std::string name = EncodeUtf8(path);
    // Without blocking: a FIFO put in the log's place would otherwise wait for a reader. The
    // leaf is opened as no link: one put there after the walk is not followed.
    constexpr int kFlags =
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    auto fd = posix::RetryInterrupted([&] { return ::open(name.c_str(), kFlags, 0666); });
    if (fd.value < 0 && (fd.error == ELOOP || fd.error == ENAMETOOLONG)) {
      // A link in the leaf's place, or a path longer than one call takes.
      Parent parent(name);
      switch (FollowTrustedLinks(parent)) {
        case Leaf::kReached:
          break;
        case Leaf::kUntrusted:
          throw Failure("cannot open " + Quoted(name) +
                        ": a symbolic link that neither root nor this user owns");
        case Leaf::kUnreadable:
          throw SystemFailure("open", name, parent.error() != 0 ? parent.error() : ELOOP);
      }
      fd = posix::RetryInterrupted(
          [&] { return ::openat(parent.fd(), parent.leaf(), kFlags, 0666); });
    }
    if (fd.value < 0) throw SystemFailure("open", name, fd.error);
    struct stat info {};
    if (::fstat(fd.value, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd.value);
      throw Failure("cannot open " + Quoted(name) + ": not a regular file");
    }
    return std::make_unique<PosixAppendFile>(fd.value, name);
  }

  std::string EncodeText(std::u16string_view text) override { return EncodeUtf8(text); }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace korvane
