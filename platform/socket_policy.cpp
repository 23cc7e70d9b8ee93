#include "platform/socket_policy.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "base/failure.h"
#include "base/host_text.h"
#include "base/unicode.h"

namespace korvane {

namespace {

using Step = ConnectFailure::Step;

}  // namespace

SocketAddress MakeSocketAddress(int family, int type, int protocol, const void* address,
                                std::size_t length) {
  SocketAddress made;
  made.family = family;
  made.type = type;
  made.protocol = protocol;
  made.length = std::min(length, made.bytes.size());
  std::memcpy(made.bytes.data(), address, made.length);
  return made;
}

SocketAddress LocalAddressFor(const SocketAddress& remote, std::uint16_t localPort) {
  SocketAddress local;
  local.family = remote.family;
  local.type = remote.type;
  local.protocol = remote.protocol;
  local.length = remote.length;
  local.bytes[0] = remote.bytes[0];
  local.bytes[1] = remote.bytes[1];
  local.bytes[2] = static_cast<unsigned char>(localPort >> 8);
  local.bytes[3] = static_cast<unsigned char>(localPort & 0xFF);
  return local;
}

PeerName NameOfPeer(const std::string& host, SocketSystem& system) {
  PeerName peer{host, host, false};
  const std::u16string text = DecodeUtf8(host);
  if (IsIpv4Literal(text) || IsIpv6Literal(text)) {
    peer.address = true;
    if (const std::size_t zone = host.find('%'); zone != std::string::npos) {
      peer.verify.resize(zone);
    }
    return peer;
  }
  if (std::any_of(host.begin(), host.end(), [](char c) { return (c & 0x80) != 0; })) {
    SocketError error;
    peer.connect = system.AsciiName(host, error);
    if (peer.connect.empty()) {
      throw ConnectFailure(Step::kResolve, "not a valid internationalised name: " + error.why);
    }
    peer.verify = peer.connect;
  }
  if (peer.verify.size() > 1 && peer.verify.back() == '.') peer.verify.pop_back();
  return peer;
}

namespace {

// The host's addresses once the lookup is done, waited for within the step when `block`; none
// yet while the answer is out. Why there are none is raised.
std::optional<std::vector<SocketAddress>> LookedUp(SystemLookup& lookup, const Deadline& step,
                                                   std::chrono::milliseconds budget, bool block) {
  while (!lookup.Done()) {
    if (step.Passed()) throw ConnectFailure(Step::kResolve, TimedOut(budget));
    if (!block) return std::nullopt;
    lookup.Await(step);
  }
  SocketError error;
  std::vector<SocketAddress> addresses = lookup.Take(error);
  if (addresses.empty()) throw ConnectFailure(Step::kResolve, error.why);
  return addresses;
}

// A datagram that the system reports unreachable at one address goes to the next one: a
// name often resolves to ::1 first and 127.0.0.1 second, and the receiver listens on one.
class FallbackDatagram final : public DatagramSocket {
 public:
  FallbackDatagram(SocketSystem& system, std::uint16_t localPort,
                   std::vector<SocketAddress> addresses)
      : system_(system), localPort_(localPort), addresses_(std::move(addresses)) {}

  /// Connects to the next address that takes a socket; false, with the reason, when none is
  /// left.
  bool ConnectNext(SocketError& error) {
    socket_.reset();
    while (next_ < addresses_.size()) {
      const SocketAddress& address = addresses_[next_++];
      socket_ = system_.ConnectDatagram(address, localPort_, false, error);
      // The system refuses a broadcast destination to a socket that has not asked for it.
      if (!socket_ && error.broadcastRefused) {
        socket_ = system_.ConnectDatagram(address, localPort_, true, error);
      }
      if (socket_) return true;
    }
    return false;
  }

  bool Send(std::string_view datagram, std::string& why) override {
    for (;;) {
      SocketError error;
      if (socket_->Send(datagram, error)) return true;
      SocketError next;
      if (!error.unreachable || !ConnectNext(next)) {
        why = error.why;
        return false;
      }
    }
  }

 private:
  SocketSystem& system_;
  std::uint16_t localPort_;
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  std::unique_ptr<SystemDatagram> socket_;
};

// What both kinds of connector share: the host's names and its lookup, started at once; a
// failure met on any turn, held for Finish; turns that end once the socket is made. Go is the
// kind's own step once the addresses are in: it goes on without waiting unless `block`, and
// gives the socket once made.
template <typename Socket>
class Connector : public Pending<Socket> {
 public:
  bool Advance() final { return Run(false); }

  Socket& Finish() final {
    Run(true);
    if (failure_) std::rethrow_exception(failure_);
    if (!made_) throw Failure("the socket has already been taken");
    return *made_;
  }

  std::unique_ptr<Socket> Take() final {
    Finish();
    return std::move(made_);
  }

 protected:
  Connector(SocketSystem& system, const SteadyClock& clock, const std::string& host,
            std::uint16_t port, SocketKind kind, std::chrono::milliseconds budget)
      : system_(system), clock_(clock), budget_(budget), step_(budget, clock) {
    try {
      peer_ = NameOfPeer(host, system_);
      lookup_ = system_.StartResolve(peer_.connect, port, kind, peer_.address);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // The socket once it is made; null while it waits, which only a turn that does not block
  // may leave it doing.
  virtual std::unique_ptr<Socket> Go(bool block) = 0;

  SocketSystem& system_;
  const SteadyClock& clock_;
  std::chrono::milliseconds budget_;
  Deadline step_;
  PeerName peer_;
  std::vector<SocketAddress> addresses_;

 private:
  bool Run(bool block) {
    if (failure_ || made_) return true;
    try {
      if (lookup_) {
        std::optional<std::vector<SocketAddress>> addresses =
            LookedUp(*lookup_, step_, budget_, block);
        if (!addresses) return false;
        addresses_ = std::move(*addresses);
        lookup_.reset();
      }
      made_ = Go(block);
      return made_ != nullptr;
    } catch (...) {
      failure_ = std::current_exception();
    }
    return true;
  }

  std::unique_ptr<SystemLookup> lookup_;
  std::unique_ptr<Socket> made_;
  std::exception_ptr failure_;
};

// The step from the host text to a UDP socket: the lookup, then the first address that
// takes a socket.
class DatagramConnector final : public Connector<DatagramSocket> {
 public:
  DatagramConnector(SocketSystem& system, const SteadyClock& clock, const std::string& host,
                    std::uint16_t port, std::uint16_t localPort, std::chrono::milliseconds budget)
      : Connector(system, clock, host, port, SocketKind::kDatagram, budget),
        localPort_(localPort) {}

 private:
  std::unique_ptr<DatagramSocket> Go(bool) override {
    auto datagram = std::make_unique<FallbackDatagram>(system_, localPort_, std::move(addresses_));
    SocketError error;
    if (!datagram->ConnectNext(error)) throw ConnectFailure(Step::kConnect, error.why);
    return datagram;
  }

  std::uint16_t localPort_;
};

}  // namespace

std::unique_ptr<PendingDatagram> SocketNetwork::StartUdp(const std::string& host,
                                                         std::uint16_t port,
                                                         std::uint16_t localPort,
                                                         std::chrono::milliseconds budget) {
  return std::make_unique<DatagramConnector>(system_, clock_, host, port, localPort, budget);
}

namespace {

// The step from the host text to a stream: the lookup, each address in turn, the handshake.
// It goes on until it must wait; when asked to block it waits there, within the bounds, and
// goes on to the end.
class StreamConnector final : public Connector<StreamConnection> {
 public:
  StreamConnector(SocketSystem& system, const SteadyClock& clock, const std::string& host,
                  std::uint16_t port, const StreamOptions& options)
      : Connector(system, clock, host, port, SocketKind::kStream, options.budget),
        options_(options) {
    error_.why = "no address to connect to";
  }

 private:
  // Where the step stands with the address at hand.
  enum class Stage { kNextAddress, kConnecting, kHandshaking };

  // Goes on with the address at hand, or the next one, until the stream is ready; until it
  // must wait, when not blocking. A refused address is followed by the next one on the same
  // turn; only a wait ends a turn.
  std::unique_ptr<StreamConnection> Go(bool block) override {
    for (;;) {
      if (stage_ == Stage::kNextAddress) {
        if (!StartNext()) throw ConnectFailure(Step::kConnect, error_.why);
        stage_ = Stage::kConnecting;
      }
      switch (stream_->Advance(error_)) {
        case StreamProgress::kDone: {
          std::unique_ptr<StreamConnection> connection = stream_->Take();
          stream_.reset();
          return connection;
        }
        case StreamProgress::kFailed:
          stream_.reset();
          stage_ = Stage::kNextAddress;
          continue;
        case StreamProgress::kWaiting:
          break;
      }
      if (stage_ == Stage::kConnecting && stream_->Connected()) {
        // The handshake has what is left of the step from the moment the connect is done.
        stage_ = Stage::kHandshaking;
        handshakeLimit_ = step_.Left();
      }
      if (stage_ == Stage::kConnecting && address_.Passed()) {
        error_.why = TimedOut(limit_);
        stream_.reset();
        stage_ = Stage::kNextAddress;
        continue;
      }
      if (stage_ == Stage::kHandshaking && step_.Passed()) {
        throw ConnectFailure(Step::kHandshakeTimedOut, TimedOut(handshakeLimit_));
      }
      if (!block) return nullptr;
      stream_->Await(stage_ == Stage::kConnecting ? address_ : step_);
    }
  }

  // Starts the next address; false when none is left or the step has run out.
  bool StartNext() {
    while (next_ < addresses_.size()) {
      if (step_.Passed()) {
        error_.why = TimedOut(options_.budget);
        return false;
      }
      // A silent address may take only its share, so that time is left for the next one; the
      // last one has all that is left, as a connect that the kernel retries may need it.
      const bool last = next_ + 1 == addresses_.size();
      limit_ = last ? step_.Left() : std::min(step_.Left(), options_.perAddress);
      address_ = Deadline(limit_, clock_);
      stream_ = system_.StartStream(addresses_[next_++], peer_, options_, error_);
      if (stream_) return true;
    }
    return false;
  }

  StreamOptions options_;
  Stage stage_ = Stage::kNextAddress;
  std::size_t next_ = 0;
  std::unique_ptr<SystemStreamStart> stream_;
  std::chrono::milliseconds limit_{0};
  Deadline address_{std::chrono::milliseconds(0)};
  std::chrono::milliseconds handshakeLimit_{0};
  SocketError error_;
};

}  // namespace

std::unique_ptr<PendingConnection> SocketNetwork::StartStream(const std::string& host,
                                                              std::uint16_t port,
                                                              const StreamOptions& options) {
  return std::make_unique<StreamConnector>(system_, clock_, host, port, options);
}

}  // namespace korvane
