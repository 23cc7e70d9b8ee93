#pragma once

#include <algorithm>

// Shared fakes: a recording sender, a process whose early end is catchable, counting sleeps and
// event passes, an in-memory file system that can be made to fail, a fixed clock, a network
// that records datagrams, local sockets that record what they took.

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mod_syslog.h"
#include "base/failure.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/local_socket.h"
#include "platform/locale.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/wait.h"
#include "platform/sleep.h"
#include "platform/window_system.h"
#include "sender/automation.h"
#include "sender/connector.h"
#include "sender/stored_settings.h"
#include "tests/stored_settings_writer.h"

namespace korvane::fakes {

/// The sender's settings as the start-up window stores them.
inline StoredSettings WindowSettings() {
  StoredSettings settings;
  settings.remoteHost = u"255.255.255.255";
  settings.remotePort = 514;
  settings.certStore = u"MY";
  return settings;
}

/// Thrown by FakeProcess::EndNow. Deliberately no std::exception, so that no trap of the
/// program catches it.
struct EndedNow {
  int status;
};

/// A log of what happened, in order, shared by the fakes of one test.
using Journal = std::vector<std::string>;

class FakeProcess final : public Process {
 public:
  explicit FakeProcess(Journal* journal = nullptr) : journal_(journal) {}
  std::u16string CommandLineText() override {
    if (onCommandLine) onCommandLine();
    return commandLine;
  }
  [[noreturn]] void EndNow(int status) override {
    if (journal_) journal_->push_back("end " + std::to_string(status));
    throw EndedNow{status};
  }
  std::u16string ProgramFolder() override { return folder; }
  int Id() override { return 4242; }
  void WriteFailureLine(const FailureLine& line) override { lines.push_back(line); }

  std::u16string commandLine;
  std::vector<FailureLine> lines;  // every failure line, in order
  std::u16string folder = u"/opt/korvane";
  std::function<void()> onCommandLine;  // runs as the command line is read

 private:
  Journal* journal_;
};

class CountingSleeper final : public Sleeper {
 public:
  explicit CountingSleeper(Journal* journal = nullptr) : journal_(journal) {}
  void Sleep(std::uint32_t ms) override {
    sleeps.push_back(ms);
    if (journal_) journal_->push_back("sleep " + std::to_string(ms));
  }
  std::vector<std::uint32_t> sleeps;

 private:
  Journal* journal_;
};

class CountingEvents final : public EventPump {
 public:
  explicit CountingEvents(Journal* journal = nullptr) : journal_(journal) {}
  void DoEvents() override {
    ++passes;
    if (journal_) journal_->push_back("events");
    if (onPass) onPass();
  }
  int passes = 0;
  std::function<void()> onPass;

 private:
  Journal* journal_;
};

class FakeLocale final : public Locale {
 public:
  char16_t DecimalSeparator() override {
    ++asked;
    return separator;
  }
  char16_t separator = u'.';
  int asked = 0;
};

/// A steady clock that stands still until moved: a wait on it is a move to its end.
class FakeSteadyClock final : public SteadyClock {
 public:
  SteadyTime Now() const override { return now; }
  void AdvanceTo(SteadyTime then) { now = std::max(now, then); }
  void Advance(std::chrono::milliseconds by) { now += by; }
  SteadyTime now{};
};

/// The system's one wait, on a fake clock: a wait lasts its whole bound, as for what never
/// comes, unless what it waits for comes sooner, `after` so long (`prompt`: at once). Every
/// wait is kept.
class FakeWaits final : public Waits {
 public:
  explicit FakeWaits(FakeSteadyClock& clock) : clock_(clock) {}
  void Wait(const Wanted& wanted, std::chrono::milliseconds most) override {
    waits.push_back({wanted.handle, most});
    if (prompt.count(wanted.handle) != 0) return;
    const auto comes = after.find(wanted.handle);
    clock_.Advance(comes == after.end() ? most : std::min(most, comes->second));
  }
  /// How many waits there were for what the handle names.
  int For(std::intptr_t handle) const {
    return static_cast<int>(std::count_if(waits.begin(), waits.end(),
                                          [handle](const Kept& kept) { return kept.handle == handle; }));
  }
  struct Kept {
    std::intptr_t handle;
    std::chrono::milliseconds most;
  };
  std::set<std::intptr_t> prompt;
  std::map<std::intptr_t, std::chrono::milliseconds> after;
  std::vector<Kept> waits;

 private:
  FakeSteadyClock& clock_;
};

/// A clock that reads the same date and time, and the seconds reading matching it.
class FixedClock final : public Clock {
 public:
  CivilTime Now() override { return now; }
  float SecondsSinceMidnight() override { return seconds; }
  CivilTime now{2021, 7, 14, 9, 5, 3, 250000, 7200};
  float seconds = 9 * 3600 + 5 * 60 + 3.25f;
};

/// Files kept in memory. A path can be made a directory, or made to fail its next opens or
/// writes.
class MemoryFileSystem final : public FileSystem {
 public:
  bool PlainFileExists(const std::u16string& path) override {
    return files.count(path) != 0 && directories.count(path) == 0;
  }

  std::unique_ptr<AppendFile> OpenAppend(const std::u16string& path) override {
    ++opens;
    if (failOpens > 0) {
      --failOpens;
      throw Failure("cannot open: Permission denied");
    }
    if (directories.count(path) != 0) throw Failure("cannot open: Is a directory");
    files[path];
    return std::make_unique<File>(*this, path);
  }

  std::string EncodeText(std::u16string_view text) override {
    std::string bytes;
    for (const char16_t c : text) bytes += c < 0x80 ? static_cast<char>(c) : '?';
    return bytes;
  }

  std::map<std::u16string, std::string> files;
  std::map<std::u16string, bool> directories;
  int failOpens = 0;
  int failWrites = 0;
  int opens = 0;
  int writes = 0;

 private:
  class File final : public AppendFile {
   public:
    File(MemoryFileSystem& fs, std::u16string path) : fs_(fs), path_(std::move(path)) {}
    void Write(std::string_view bytes) override {
      ++fs_.writes;
      if (fs_.failWrites > 0) {
        --fs_.failWrites;
        throw Failure("cannot write: No space left on device");
      }
      fs_.files[path_] += bytes;
    }
    void Close() override {}

   private:
    MemoryFileSystem& fs_;
    std::u16string path_;
  };
};

/// The sender as a recording: every call, with its arguments as the callee saw them.
class RecordingSender final : public Dispatch {
 public:
  struct Call {
    DispId id;
    InvokeKind kind;
    std::vector<VarType> types;  // in the order of the argument array
    std::vector<const void*> references;
    std::vector<std::u16string> texts;
    std::vector<std::int16_t> numbers;
  };

  explicit RecordingSender(Journal* journal = nullptr) : journal_(journal) {}

  Variant Invoke(DispId id, InvokeKind kind, const DispParams& params) override {
    Call call{id, kind, {}, {}, {}, {}};
    for (const Variant& v : params.rgvarg) {
      call.types.push_back(v.vt);
      if (v.vt == VarType::kByRefBstr) {
        call.references.push_back(v.pbstrVal);
        call.texts.push_back(*v.pbstrVal);
      } else if (v.vt == VarType::kByRefI2) {
        call.references.push_back(v.piVal);
        call.numbers.push_back(*v.piVal);
      } else {
        call.references.push_back(nullptr);
        call.numbers.push_back(v.iVal);
      }
    }
    calls.push_back(call);
    if (journal_) journal_->push_back("invoke " + std::to_string(id));
    if (failOn && *failOn == id) throw Failure("sender failed on " + std::to_string(id));
    if (id == 1 && kind == InvokeKind::kPropertyGet) return answer;
    return {};
  }

  std::vector<Call> calls;
  Variant answer = Variant::Bool(true);
  std::optional<DispId> failOn;

 private:
  Journal* journal_;
};

class FakeHost final : public SenderHost {
 public:
  explicit FakeHost(Dispatch& sender, Journal* journal = nullptr)
      : sender_(sender), journal_(journal) {}
  Dispatch& sysLog() override { return sender_; }
  void Unload() override {
    ++unloads;
    if (journal_) journal_->push_back("unload");
  }
  int unloads = 0;

 private:
  Dispatch& sender_;
  Journal* journal_;
};

/// Holds the work it is given; each Turn gives every piece one turn, as an event pass does.
class TurnScheduler final : public WorkScheduler {
 public:
  void Watch(BackgroundWork& work) override {
    if (std::find(watched.begin(), watched.end(), &work) == watched.end()) watched.push_back(&work);
  }
  void Forget(BackgroundWork& work) override {
    watched.erase(std::remove(watched.begin(), watched.end(), &work), watched.end());
  }
  void Turn() {
    const std::vector<BackgroundWork*> now = watched;
    for (BackgroundWork* work : now) work->TakeTurn();
  }
  std::vector<BackgroundWork*> watched;
};

/// The text of the failure that `run` raises, or "no failure".
inline std::string FailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "no failure";
}

/// A name for each step a ConnectFailure tells; a step added without one fails the build.
inline const char* ConnectStepName(ConnectFailure::Step step) {
  using Step = ConnectFailure::Step;
  switch (step) {
    case Step::kResolve:
      return "resolve";
    case Step::kConnect:
      return "connect";
    case Step::kTlsSetup:
      return "TLS setup";
    case Step::kHandshake:
      return "handshake";
    case Step::kHandshakeTimedOut:
      return "handshake timed out";
    case Step::kCertificate:
      return "certificate";
    case Step::kNoCertificate:
      return "no certificate";
    case Step::kCertificateUnchecked:
      return "certificate unchecked";
    case Step::kClientCertificate:
      return "client certificate";
  }
  return "?";
}

/// The facts of the ConnectFailure that `run` raises, as "step: why"; "no failure" when none.
inline std::string ConnectFailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const ConnectFailure& failure) {
    return std::string(ConnectStepName(failure.step())) + ": " + failure.why();
  }
  return "no failure";
}

/// A stream pipe that plays a receiver from a script: what each read gives in turn (the last
/// step repeats), how the write and the end go, and the facts the system would hold. A read
/// that finds nothing, or a write with no room, waits its whole bound on the fake waits.
class ScriptedPipe final : public StreamPipe {
 public:
  struct Step {
    Received read;
    std::string bytes;  // the data, or the reason of a reset or an unreadable record
  };

  std::deque<Step> reads{{Received::kNothing, {}}};
  /// Octets the writes take in all before they stop; they stop with `writeFailure`, or as out
  /// of room when that is empty.
  std::size_t writeTakes = static_cast<std::size_t>(-1);
  std::string writeFailure;
  std::string endFailure;
  std::optional<std::size_t> unacknowledged = 0;
  std::string pendingFailure;

  std::string written;
  bool ended = false;
  int readCount = 0;

  Io Write(std::string_view bytes, std::size_t& count, std::string& why) override {
    count = std::min(bytes.size(), writeTakes - std::min(writeTakes, written.size()));
    written.append(bytes.substr(0, count));
    if (count == bytes.size() || count > 0) return Io::kDone;
    if (writeFailure.empty()) return Io::kWait;
    why = writeFailure;
    return Io::kFailed;
  }
  Received Read(std::string& into, std::string& why) override {
    ++readCount;
    const Step step = reads.front();
    if (reads.size() > 1) reads.pop_front();
    if (step.read == Received::kData) into += step.bytes;
    if (step.read == Received::kReset || step.read == Received::kUnreadable) why = step.bytes;
    return step.read;
  }
  Io End(std::string& why) override {
    ended = true;
    why = endFailure;
    return endFailure.empty() ? Io::kDone : Io::kFailed;
  }
  Wanted WaitingFor() const override { return {Wanted::What::kReadable, -2}; }
  std::optional<std::size_t> Unacknowledged() override { return unacknowledged; }
  std::string PendingFailure() override { return pendingFailure; }
};

/// Records every datagram of every socket it connects.
class FakeNetwork final : public Network {
 public:
  struct Connection {
    std::string host;
    std::uint16_t port;
    std::uint16_t localPort;
  };

  std::unique_ptr<DatagramConnector> StartUdp(const std::string& host, std::uint16_t port,
                                              std::uint16_t localPort,
                                              std::chrono::milliseconds) override {
    connections.push_back({host, port, localPort});
    return std::make_unique<Made<DatagramConnector, DatagramSocket>>(*this, [this, host] {
      if (refusal) throw *refusal;
      if (failConnect) throw ConnectFailure(ConnectFailure::Step::kResolve, "Name unknown");
      return std::make_unique<Socket>(*this);
    });
  }

  std::unique_ptr<StreamConnector> StartStream(const std::string& host, std::uint16_t port,
                                               const StreamOptions& options) override {
    connections.push_back({host, port, options.localPort});
    streamOptions.push_back(options);
    return std::make_unique<MadeConnection>(*this, [this, host] {
      if (refusal) throw *refusal;
      if (failConnect) {
        throw ConnectFailure(ConnectFailure::Step::kConnect, "Connection refused");
      }
      if (scripted) return std::unique_ptr<StreamPipe>(std::make_unique<Handle>(*scripted));
      return std::unique_ptr<StreamPipe>(std::make_unique<Stream>(*this));
    });
  }

  std::string HostName() override { return hostName; }
  const Waiter& waiter() const override { return waiter_; }

  FakeSteadyClock clock;
  FakeWaits waits{clock};
  /// When set, every stream connection plays this receiver, which outlives it.
  ScriptedPipe* scripted = nullptr;
  std::vector<Connection> connections;
  std::vector<StreamOptions> streamOptions;
  std::vector<std::string> datagrams;
  std::vector<std::string> streamed;
  std::string hostName = "buildhost";
  bool failConnect = false;
  /// When set, why no socket of either kind can be made.
  std::optional<ConnectFailure> refusal;
  bool failSend = false;
  /// Turns a socket takes before it is made; Finish makes it at once.
  int turnsToConnect = 0;
  int turns = 0;
  int finishes = 0;

 private:
  Waiter waiter_{waits, clock};

  class Socket final : public DatagramSocket {
   public:
    explicit Socket(FakeNetwork& network) : network_(network) {}
    bool Send(std::string_view datagram, std::string& why) override {
      if (network_.failSend) {
        why = "Connection refused";
        return false;
      }
      network_.datagrams.emplace_back(datagram);
      return true;
    }

   private:
    FakeNetwork& network_;
  };

  // Made after `turnsToConnect` turns, or at once by Finish: a pending datagram socket or
  // stream connection, as `Interface` is.
  template <typename Interface, typename Socket>
  class Made : public Interface {
   public:
    Made(FakeNetwork& network, std::function<std::unique_ptr<Socket>()> make)
        : network_(network), make_(std::move(make)), left_(network.turnsToConnect) {}
    bool Advance() override {
      ++network_.turns;
      if (left_ > 0) --left_;
      return left_ == 0;
    }
    Socket& Finish() override {
      if (!made_) {
        ++network_.finishes;
        made_ = make_();
      }
      return *made_;
    }

   protected:
    std::unique_ptr<Socket> made_;

   private:
    FakeNetwork& network_;
    std::function<std::unique_ptr<Socket>()> make_;
    int left_;
  };

  class MadeConnection final : public Made<StreamConnector, StreamPipe> {
   public:
    using Made::Made;
    std::unique_ptr<StreamPipe> Take() override {
      Finish();
      return std::move(made_);
    }
  };

  // A connection to the scripted receiver, which the test keeps.
  class Handle final : public StreamPipe {
   public:
    explicit Handle(ScriptedPipe& pipe) : pipe_(pipe) {}
    Io Write(std::string_view bytes, std::size_t& count, std::string& why) override {
      return pipe_.Write(bytes, count, why);
    }
    Received Read(std::string& into, std::string& why) override { return pipe_.Read(into, why); }
    Io End(std::string& why) override { return pipe_.End(why); }
    Wanted WaitingFor() const override { return pipe_.WaitingFor(); }
    std::optional<std::size_t> Unacknowledged() override { return pipe_.Unacknowledged(); }
    std::string PendingFailure() override { return pipe_.PendingFailure(); }

   private:
    ScriptedPipe& pipe_;
  };

  // A receiver that reads everything and closes in turn; what was written counts as streamed
  // once this side ends.
  class Stream final : public StreamPipe {
   public:
    explicit Stream(FakeNetwork& network) : network_(network) {}
    Io Write(std::string_view bytes, std::size_t& count, std::string& why) override {
      count = 0;
      if (network_.failSend) {
        why = "Connection reset by peer";
        return Io::kFailed;
      }
      count = bytes.size();
      bytes_.append(bytes);
      return Io::kDone;
    }
    Received Read(std::string&, std::string&) override {
      return ended_ ? Received::kEnd : Received::kNothing;
    }
    Io End(std::string&) override {
      ended_ = true;
      network_.streamed.push_back(bytes_);
      return Io::kDone;
    }
    Wanted WaitingFor() const override { return {Wanted::What::kReadable, -3}; }
    std::optional<std::size_t> Unacknowledged() override { return 0; }
    std::string PendingFailure() override { return {}; }

   private:
    FakeNetwork& network_;
    std::string bytes_;
    bool ended_ = false;
  };
};

// What a fake address does when connected to.
// kLate takes the connection at the third look; kRefuseLate refuses it at the second;
// kSilentHandshake connects and then never finishes its handshake.
enum class Outcome {
  kAccept,
  kRefuse,
  kSilent,
  kRefuseBroadcast,
  kUnreachable,
  kLate,
  kRefuseLate,
  kSilentHandshake
};

// Records what it sends; an address that answers unreachable takes nothing.
class FakeDatagram final : public SystemDatagram {
 public:
  FakeDatagram(int address, bool unreachable, std::vector<std::pair<int, std::string>>& sent)
      : address_(address), unreachable_(unreachable), sent_(sent) {}
  bool Send(std::string_view datagram, SocketError& error) override {
    if (unreachable_) {
      error.why = "Connection refused";
      error.kind = SocketError::Kind::kRefused;
      return false;
    }
    sent_.emplace_back(address_, datagram);
    return true;
  }

 private:
  int address_;
  bool unreachable_;
  std::vector<std::pair<int, std::string>>& sent_;
};

class NullStream final : public StreamPipe {
 public:
  Io Write(std::string_view bytes, std::size_t& count, std::string&) override {
    count = bytes.size();
    return Io::kDone;
  }
  Received Read(std::string&, std::string&) override { return Received::kEnd; }
  Io End(std::string&) override { return Io::kDone; }
  Wanted WaitingFor() const override { return {}; }
  std::optional<std::size_t> Unacknowledged() override { return 0; }
  std::string PendingFailure() override { return {}; }
};

// A lookup that is done at once, or never; its wait is the lookup's own.
class FakeLookup final : public SystemLookup {
 public:
  static constexpr std::intptr_t kHandle = -10;
  FakeLookup(std::size_t count, bool never) : count_(count), never_(never) {}
  bool Done() override { return !never_; }
  Wanted WaitingFor() const override { return {Wanted::What::kAnswer, kHandle}; }
  std::vector<SocketAddress> Take(SocketError& error) override {
    if (count_ == 0) error.why = "Name or service not known";
    std::vector<SocketAddress> addresses(count_);
    for (std::size_t i = 0; i < addresses.size(); ++i) addresses[i].family = static_cast<int>(i);
    return addresses;
  }

 private:
  std::size_t count_;
  bool never_;
};

struct Attempt {
  int address;
  bool broadcast;
  int looks = 0;
};

// A TLS session whose handshake is done at once, or never.
class FakeHandshake final : public TlsHandshake {
 public:
  FakeHandshake(bool silent, std::intptr_t handle) : silent_(silent), handle_(handle) {}
  bool Advance() override { return !silent_; }
  Wanted WaitingFor() const override { return {Wanted::What::kReadable, handle_}; }
  std::unique_ptr<StreamPipe> Take() override { return std::make_unique<NullStream>(); }

 private:
  bool silent_;
  std::intptr_t handle_;
};

// A connect that does as its Outcome says; the waits for it are told apart by its address.
class FakeStreamStart final : public SystemStreamStart {
 public:
  FakeStreamStart(Outcome outcome, Attempt& attempt, std::vector<TlsRequest>& requests)
      : outcome_(outcome), attempt_(attempt), requests_(requests) {}
  StreamProgress Progress(SocketError& error) override {
    ++attempt_.looks;
    switch (outcome_) {
      case Outcome::kAccept:
      case Outcome::kSilentHandshake:
        return StreamProgress::kDone;
      case Outcome::kLate:
        return attempt_.looks < 3 ? StreamProgress::kWaiting : StreamProgress::kDone;
      case Outcome::kRefuseLate:
        if (attempt_.looks < 2) return StreamProgress::kWaiting;
        error.why = "Connection refused";
        error.kind = SocketError::Kind::kRefused;
        return StreamProgress::kFailed;
      default:
        return StreamProgress::kWaiting;
    }
  }
  Wanted WaitingFor() const override { return {Wanted::What::kWritable, attempt_.address}; }
  std::unique_ptr<StreamPipe> TakePlain() override { return std::make_unique<NullStream>(); }
  std::unique_ptr<TlsHandshake> StartTls(const TlsRequest& request) override {
    requests_.push_back(request);
    return std::make_unique<FakeHandshake>(outcome_ == Outcome::kSilentHandshake,
                                           attempt_.address);
  }

 private:
  Outcome outcome_;
  Attempt& attempt_;
  std::vector<TlsRequest>& requests_;
};

/// The system calls of a network half, played by addresses that each do as their Outcome says;
/// addresses are told apart by their family field, which holds their index here. A wait for
/// an address that answers, late or not, ends at once; one for a silent address or handshake,
/// or for a lookup that never ends, lasts its bound.
class FakeSockets final : public SocketSystem {
 public:
  std::unique_ptr<SystemLookup> StartResolve(const std::string& host, std::uint16_t,
                                             SocketKind, bool numeric) override {
    resolved.push_back({host, numeric});
    return std::make_unique<FakeLookup>(outcomes.size(), resolutionTimesOut);
  }

  std::unique_ptr<SystemDatagram> ConnectDatagram(const SocketAddress& address, std::uint16_t,
                                                  bool allowBroadcast,
                                                  SocketError& error) override {
    tried.push_back({address.family, allowBroadcast});
    const Outcome outcome = outcomes[static_cast<std::size_t>(address.family)];
    if (outcome == Outcome::kAccept || outcome == Outcome::kUnreachable ||
        (outcome == Outcome::kRefuseBroadcast && allowBroadcast)) {
      return std::make_unique<FakeDatagram>(address.family, outcome == Outcome::kUnreachable, sent);
    }
    error.why = outcome == Outcome::kRefuseBroadcast ? "Permission denied" : "Connection refused";
    error.broadcastRefused = outcome == Outcome::kRefuseBroadcast;
    return nullptr;
  }

  std::string AsciiName(const std::string& name, SocketError& error) override {
    if (name ==
        "b\xC3\xBC"
        "cher.example")
      return "xn--bcher-kva.example";
    error.why = "string contains a disallowed character";
    return {};
  }

  std::unique_ptr<SystemStreamStart> StartStream(const SocketAddress& address, std::uint16_t,
                                                 SocketError& error) override {
    tried.push_back({address.family, false});
    const Outcome outcome = outcomes[static_cast<std::size_t>(address.family)];
    if (outcome == Outcome::kRefuse) {
      error.why = "Connection refused";
      error.kind = SocketError::Kind::kRefused;
      return nullptr;
    }
    if (outcome == Outcome::kAccept || outcome == Outcome::kLate ||
        outcome == Outcome::kRefuseLate) {
      waits.prompt.insert(address.family);
    }
    return std::make_unique<FakeStreamStart>(outcome, tried.back(), requests);
  }

  std::string HostName() override { return "buildhost"; }

  /// The bound of the first wait for each address, by its index.
  std::chrono::milliseconds FirstWaitFor(int address) const {
    for (const FakeWaits::Kept& kept : waits.waits) {
      if (kept.handle == address) return kept.most;
    }
    return std::chrono::milliseconds(0);
  }

  FakeSteadyClock clock;
  FakeWaits waits{clock};
  std::vector<Outcome> outcomes;
  bool resolutionTimesOut = false;
  std::deque<Attempt> tried;  // the starts keep pointers into it
  std::vector<std::pair<int, std::string>> sent;
  struct Resolved {
    std::string host;
    bool numeric;
  };
  std::vector<Resolved> resolved;
  std::vector<TlsRequest> requests;
};

/// Local sockets that record what they took, waited for on a fake clock and fake waits of
/// their own. A stream listener has no room for the first `listenerFullFor` connects; a
/// connect allowed to wait for it takes 1 ms of that wait. Each write takes at most `takes`
/// octets of a stream; a datagram longer than `maxDatagram` is too long. The queue is full for
/// the first `fullFor` writes; a wait for room takes 1 ms, or, with `neverRoom`, its whole
/// bound.
class FakeLocalSockets final : public LocalSockets {
 public:
  /// What a write that found no room waits for.
  static constexpr std::intptr_t kHandle = -20;
  bool Available() const override { return available; }
  std::unique_ptr<LocalSocket> Open(const std::string& path) override {
    paths.push_back(path);
    return std::make_unique<Socket>(*this);
  }

  FakeSteadyClock clock;
  FakeWaits waits{clock};
  Waiter waiter{waits, clock};
  bool available = true;
  bool stream = false;
  std::string connectFailure;  // the system's reason, when connecting fails
  int listenerFullFor = 0;
  std::size_t maxDatagram = 1000;
  std::size_t takes = 1 << 20;
  int fullFor = 0;
  bool neverRoom = false;
  std::string writeFailure;  // the system's reason, when writing fails
  std::vector<std::string> paths;
  int connects = 0;
  std::vector<std::string> taken;  // each datagram, or each stream write

 private:
  class Socket final : public LocalSocket {
   public:
    explicit Socket(FakeLocalSockets& owner) : owner_(owner) {}
    LocalStep Connect(SteadyTime until, std::string& why) override {
      ++owner_.connects;
      if (owner_.listenerFullFor-- > 0) {
        if (owner_.clock.now < until) {
          owner_.clock.AdvanceTo(std::min(until, owner_.clock.now + std::chrono::milliseconds(1)));
        }
        return LocalStep::kNoRoom;
      }
      why = owner_.connectFailure;
      return why.empty() ? LocalStep::kDone : LocalStep::kFailed;
    }
    bool IsStream() const override { return owner_.stream; }
    std::size_t MaxDatagram() const override { return owner_.maxDatagram; }
    LocalStep Write(std::string_view bytes, std::size_t& written, std::string& why) override {
      written = 0;
      if (!owner_.neverRoom) owner_.waits.after[kHandle] = std::chrono::milliseconds(1);
      if (owner_.fullFor > 0 || owner_.neverRoom) {
        --owner_.fullFor;
        return LocalStep::kNoRoom;
      }
      if (!owner_.writeFailure.empty()) {
        why = owner_.writeFailure;
        return LocalStep::kFailed;
      }
      if (!owner_.stream && bytes.size() > owner_.maxDatagram) return LocalStep::kTooLong;
      written = owner_.stream ? std::min(bytes.size(), owner_.takes) : bytes.size();
      owner_.taken.emplace_back(bytes.substr(0, written));
      return LocalStep::kDone;
    }
    Wanted WaitingFor() const override { return {Wanted::What::kWritable, kHandle}; }

   private:
    FakeLocalSockets& owner_;
  };
};

}  // namespace korvane::fakes
