#include "platform/process.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/unicode.h"
#include "platform/posix/command_line.h"

namespace korvane {
namespace {

// The program's version as `strings` finds it in the executable; kept through the linker's
// section collection.
[[gnu::used, gnu::retain]] const char kVersionText[] = "korvane " KORVANE_VERSION;

class PosixProcess final : public Process {
 public:
  void SetArguments(int argc, char** argv) {
    arguments_.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  }

  std::u16string CommandLineText() override { return JoinArguments(arguments_); }

  [[noreturn]] void EndNow(int status) override {
    std::fflush(nullptr);
    std::_Exit(status);
  }

  std::u16string ProgramFolder() override {
    // The executable as the kernel knows it, not argv[0] or the working directory: a program
    // started through a link or a relative path still finds the folder it lies in. Without
    // /proc, or past the length the kernel names there, the path it was started by serves.
    std::string path = ExecutablePath();
    if (path.empty()) path = startedAs_;
    if (path.empty()) throw Failure("cannot find the program's folder: " + whyNotFound_);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return u".";
    path.resize(slash == 0 ? 1 : slash);
    return DecodeUtf8(path);
  }

  /// Takes the path the program was started by from the kernel, made absolute while the
  /// working folder is still the one it was started in.
  void RememberStartPath() {
    errno = 0;
    const auto started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started == nullptr) {
      whyNotFound_ = "the system names no path for it";
      return;
    }
    startedAs_ = started;
    if (startedAs_.front() == '/') return;
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr && errno == ERANGE) {
      folder.resize(folder.size() * 2);
    }
    // A working folder too long to name stays the relative start: the program never changes it.
    if (folder.front() == '/') startedAs_ = folder.c_str() + ("/" + startedAs_);
  }

  int Id() override { return static_cast<int>(getpid()); }

  void WriteFailureLine(const FailureLine& line) override {
    const char* priority = "";
    if (ErrorGoesToJournal()) priority = line.severity == LineSeverity::kWarning ? "<4>" : "<3>";
    std::fprintf(stderr, "%s%s\n", priority, line.text.c_str());
    std::fflush(stderr);
  }

 private:
  // Under systemd, standard error may be a stream to the journal, which JOURNAL_STREAM names by
  // its device and inode: there a priority prefix (sd-daemon(3)) files the line as an error,
  // so that `journalctl -p err` shows it. Anywhere else the line stays as it is.
  static bool ErrorGoesToJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    const std::string_view text(stream);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const auto read = [](std::string_view number, unsigned long long& value) {
      const auto [end, error] =
          std::from_chars(number.data(), number.data() + number.size(), value);
      return error == std::errc() && end == number.data() + number.size() && !number.empty();
    };
    if (!read(text.substr(0, colon), device) || !read(text.substr(colon + 1), inode)) {
      return false;
    }
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0) return false;
    return status.st_dev == device && status.st_ino == inode;
  }

  static std::string ExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
      const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
      if (n < 0) return {};
      if (static_cast<std::size_t>(n) < path.size()) {
        path.resize(static_cast<std::size_t>(n));
        return path;
      }
      path.resize(path.size() * 2);
    }
  }

  std::vector<const char*> arguments_;
  std::string startedAs_;
  std::string whyNotFound_;
};

PosixProcess& TheProcess() {
  static PosixProcess process;
  return process;
}

}  // namespace

void InitProcess(int argc, char** argv) {
  // A descriptor among 0 to 2 that the caller left closed would go to the first file or socket
  // the program opens, and the failure line would be written into it: hold them on /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
      if (null >= 0 && null != fd) ::close(null);  // only when fd itself stays closed
    }
  }
  // The outcome is told by the exit status: a receiver that closes under a write, or a debug
  // log that reaches the file-size limit, is a failure with its reason, not death by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  TheProcess().SetArguments(argc, argv);
  TheProcess().RememberStartPath();
}

Process& SystemProcess() { return TheProcess(); }

}  // namespace korvane
