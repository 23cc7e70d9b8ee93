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

// The host's names and addresses, asked for at once: the one lookup of both kinds. A name
// that cannot be looked up at all is held for the first look at the addresses.
class HostLookup {
 public:
  HostLookup(SocketSystem& system, const std::string& host, std::uint16_t port, SocketKind kind,
             std::chrono::milliseconds budget, const Deadline& step)
      : budget_(budget), step_(step) {
    try {
      peer_ = NameOfPeer(host, system);
      lookup_ = system.StartResolve(peer_.connect, port, kind, peer_.address);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  const PeerName& Peer() const { return peer_; }

  // The addresses once the answer is in, in the resolver's order, waited for within the step
  // when `block`; none yet while it is out. Why there are none is raised.
  std::optional<std::vector<SocketAddress>> Addresses(bool block) {
    if (failure_) std::rethrow_exception(failure_);
    while (!lookup_->Done()) {
      if (step_.Passed()) throw ConnectFailure(Step::kResolve, TimedOut(budget_));
      if (!block) return std::nullopt;
      lookup_->Await(step_);
    }
    SocketError error;
    std::vector<SocketAddress> addresses = lookup_->Take(error);
    if (addresses.empty()) throw ConnectFailure(Step::kResolve, error.why);
    return addresses;
  }

 private:
  std::chrono::milliseconds budget_;
  const Deadline& step_;
  PeerName peer_;
  std::unique_ptr<SystemLookup> lookup_;
  std::exception_ptr failure_;
};

// A connector's turns: each goes on with the kind's own step, GoOn, until the socket is made;
// a failure met on any turn is held and raised again by every Finished.
class Turns {
 protected:
  virtual ~Turns() = default;

  // True once the socket is made or the step has failed; when `block`, only then.
  bool Turn(bool block) {
    if (failure_ || made_) return true;
    try {
      made_ = GoOn(block);
    } catch (...) {
      failure_ = std::current_exception();
      return true;
    }
    return made_;
  }

  // Goes on to the end within the bounds; raises why no socket was made.
  void Finished() {
    Turn(true);
    if (failure_) std::rethrow_exception(failure_);
  }

  // True once the socket is made; it waits, within the bounds, only when `block`, and then
  // either makes the socket or raises why not.
  virtual bool GoOn(bool block) = 0;

 private:
  bool made_ = false;
  std::exception_ptr failure_;
};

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

// The step from the host text to a UDP socket: the lookup, then the first address that
// takes a socket.
class DatagramConnector final : public PendingDatagram, Turns {
 public:
  DatagramConnector(SocketSystem& system, const SteadyClock& clock, const std::string& host,
                    std::uint16_t port, std::uint16_t localPort, std::chrono::milliseconds budget)
      : system_(system),
        localPort_(localPort),
        step_(budget, clock),
        lookup_(system, host, port, SocketKind::kDatagram, budget, step_) {}

  bool Advance() override { return Turn(false); }

  DatagramSocket& Finish() override {
    Finished();
    return *socket_;
  }

 private:
  bool GoOn(bool block) override {
    std::optional<std::vector<SocketAddress>> addresses = lookup_.Addresses(block);
    if (!addresses) return false;
    socket_ = std::make_unique<FallbackDatagram>(system_, localPort_, std::move(*addresses));
    SocketError error;
    if (!socket_->ConnectNext(error)) throw ConnectFailure(Step::kConnect, error.why);
    return true;
  }

  SocketSystem& system_;
  std::uint16_t localPort_;
  Deadline step_;
  HostLookup lookup_;
  std::unique_ptr<FallbackDatagram> socket_;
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
class StreamConnector final : public PendingConnection, Turns {
 public:
  StreamConnector(SocketSystem& system, const SteadyClock& clock, const std::string& host,
                  std::uint16_t port, const StreamOptions& options)
      : system_(system),
        clock_(clock),
        options_(options),
        step_(options.budget, clock),
        lookup_(system, host, port, SocketKind::kStream, options.budget, step_) {
    error_.why = "no address to connect to";
  }

  bool Advance() override { return Turn(false); }

  StreamConnection& Finish() override {
    Finished();
    if (!connection_) throw Failure("the connection has already been taken");
    return *connection_;
  }

  std::unique_ptr<StreamConnection> Take() override {
    Finish();
    return std::move(connection_);
  }

 private:
  // Where the step stands: the lookup, then the address at hand.
  enum class Stage { kResolving, kNextAddress, kConnecting, kHandshaking };

  // Goes on with the lookup, then the address at hand or the next one, until the stream is
  // ready; until it must wait, when not blocking. A refused address is followed by the next
  // one on the same turn; only a wait ends a turn.
  bool GoOn(bool block) override {
    if (stage_ == Stage::kResolving) {
      std::optional<std::vector<SocketAddress>> addresses = lookup_.Addresses(block);
      if (!addresses) return false;
      addresses_ = std::move(*addresses);
      stage_ = Stage::kNextAddress;
    }
    for (;;) {
      if (stage_ == Stage::kNextAddress) {
        if (!StartNext()) throw ConnectFailure(Step::kConnect, error_.why);
        stage_ = Stage::kConnecting;
      }
      switch (stream_->Advance(error_)) {
        case StreamProgress::kDone:
          connection_ = stream_->Take();
          stream_.reset();
          return true;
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
      if (!block) return false;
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
      stream_ = system_.StartStream(addresses_[next_++], lookup_.Peer(), options_, error_);
      if (stream_) return true;
    }
    return false;
  }

  SocketSystem& system_;
  const SteadyClock& clock_;
  StreamOptions options_;
  Deadline step_;
  HostLookup lookup_;
  Stage stage_ = Stage::kResolving;
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  std::unique_ptr<SystemStreamStart> stream_;
  std::chrono::milliseconds limit_{0};
  Deadline address_{std::chrono::milliseconds(0)};
  std::chrono::milliseconds handshakeLimit_{0};
  SocketError error_;
  std::unique_ptr<StreamConnection> connection_;
};

}  // namespace

std::unique_ptr<PendingConnection> SocketNetwork::StartStream(const std::string& host,
                                                              std::uint16_t port,
                                                              const StreamOptions& options) {
  return std::make_unique<StreamConnector>(system_, clock_, host, port, options);
}

}  // namespace korvane
