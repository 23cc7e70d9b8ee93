#include "sender/connector.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "base/host_text.h"
#include "base/unicode.h"
#include "sender/words.h"

namespace korvane {
namespace {

using Step = ConnectFailure::Step;

}  // namespace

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

TlsRequest TlsRequestFor(const PeerName& peer) {
  TlsRequest request;
  request.verify = peer.verify;
  request.address = peer.address;
  if (!peer.address) request.serverName = peer.verify;
  return request;
}

namespace {

// The host's names and addresses, asked for at once: the one lookup of both kinds. A name
// that cannot be looked up at all is held for the first look at the addresses.
class HostLookup {
 public:
  HostLookup(SocketSystem& system, const std::string& host, std::uint16_t port, SocketKind kind,
             const Deadline& step)
      : step_(step) {
    try {
      peer_ = NameOfPeer(host, system);
      lookup_ = system.StartResolve(peer_.connect, port, kind, peer_.address);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  const PeerName& Peer() const { return peer_; }

  // The addresses once the answer is in, in the resolver's order; none yet while it is out.
  // Why there are none is raised.
  std::optional<std::vector<SocketAddress>> Addresses() {
    if (failure_) std::rethrow_exception(failure_);
    if (!lookup_->Done()) {
      if (step_.Passed()) throw ConnectFailure(Step::kResolve, TimedOut(step_));
      return std::nullopt;
    }
    SocketError error;
    std::vector<SocketAddress> addresses = lookup_->Take(error);
    if (addresses.empty()) throw ConnectFailure(Step::kResolve, error.why);
    return addresses;
  }

  Waiting WaitingFor() const { return {lookup_->WaitingFor(), step_.end()}; }

 private:
  const Deadline& step_;
  PeerName peer_;
  std::unique_ptr<SystemLookup> lookup_;
  std::exception_ptr failure_;
};

// A connector's turns: each goes on with the kind's own step, GoOn, until the socket is made;
// a failure met on any turn is held and raised again by every Finished.
class Turns {
 protected:
  explicit Turns(const Waiter& waiter) : waiter_(waiter) {}
  virtual ~Turns() = default;

  // True once the socket is made or the step has failed. Nothing waits.
  bool Turn() {
    if (failure_ || made_) return true;
    try {
      made_ = GoOn();
    } catch (...) {
      failure_ = std::current_exception();
      return true;
    }
    return made_;
  }

  // Goes on to the end within the bounds, waiting through the loop; raises why no socket was
  // made.
  void Finished() {
    waiter_.Run([this]() -> std::optional<Waiting> {
      if (Turn()) return std::nullopt;
      return Next();
    });
    if (failure_) std::rethrow_exception(failure_);
  }

  // True once the socket is made; a failure is raised. Never waits.
  virtual bool GoOn() = 0;
  // What the step waits for after a turn that did not make the socket, and until when.
  virtual Waiting Next() const = 0;

  const Waiter& waiter_;

 private:
  bool made_ = false;
  std::exception_ptr failure_;
};

// Whether a datagram refused at one address may go to the next: a name often resolves to
// ::1 first and 127.0.0.1 second, and the receiver listens on one. Windows tells a port that
// answered unreachable as a reset of the datagram.
bool TryNextAddress(const SocketError& error) {
  using Kind = SocketError::Kind;
  return error.kind == Kind::kRefused || error.kind == Kind::kUnreachable ||
         error.kind == Kind::kNoAddress || error.kind == Kind::kReset;
}

class FallbackDatagram final : public DatagramSocket {
 public:
  FallbackDatagram(SocketSystem& system, std::uint16_t localPort,
                   std::vector<SocketAddress> addresses)
      : system_(system), localPort_(localPort), addresses_(std::move(addresses)) {}

  // Connects to the next address that takes a socket; false, with the reason, when none is
  // left.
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
      if (!TryNextAddress(error) || !ConnectNext(next)) {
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
class SocketDatagramConnector final : public DatagramConnector, Turns {
 public:
  SocketDatagramConnector(SocketSystem& system, const Waiter& waiter, const std::string& host,
                          std::uint16_t port, std::uint16_t localPort,
                          std::chrono::milliseconds budget)
      : Turns(waiter),
        system_(system),
        localPort_(localPort),
        step_(budget, waiter.Clock()),
        lookup_(system, host, port, SocketKind::kDatagram, step_) {}

  bool Advance() override { return Turn(); }

  DatagramSocket& Finish() override {
    Finished();
    return *socket_;
  }

 private:
  bool GoOn() override {
    std::optional<std::vector<SocketAddress>> addresses = lookup_.Addresses();
    if (!addresses) return false;
    socket_ = std::make_unique<FallbackDatagram>(system_, localPort_, std::move(*addresses));
    SocketError error;
    if (!socket_->ConnectNext(error)) throw ConnectFailure(Step::kConnect, error.why);
    return true;
  }

  Waiting Next() const override { return lookup_.WaitingFor(); }

  SocketSystem& system_;
  std::uint16_t localPort_;
  Deadline step_;
  HostLookup lookup_;
  std::unique_ptr<FallbackDatagram> socket_;
};

// The step from the host text to a stream: the lookup, each address in turn, then for TLS
// the handshake. It goes on until it must wait, and says what it waits for.
class SocketStreamConnector final : public StreamConnector, Turns {
 public:
  SocketStreamConnector(SocketSystem& system, const Waiter& waiter, const std::string& host,
                        std::uint16_t port, const StreamOptions& options)
      : Turns(waiter),
        system_(system),
        options_(options),
        step_(options.budget, waiter.Clock()),
        lookup_(system, host, port, SocketKind::kStream, step_) {
    error_.why = "no address to connect to";
  }

  bool Advance() override { return Turn(); }

  StreamPipe& Finish() override {
    Finished();
    if (!pipe_) throw Failure("the connection has already been taken");
    return *pipe_;
  }

  std::unique_ptr<StreamPipe> Take() override {
    Finish();
    return std::move(pipe_);
  }

 private:
  // Where the step stands: the lookup, then the address at hand, then its handshake.
  enum class Stage { kResolving, kNextAddress, kConnecting, kHandshaking };

  // Goes on with the lookup, then the address at hand or the next one, until the stream is
  // ready or the step must wait. A refused address is followed by the next one on the same
  // turn; only a wait ends a turn.
  bool GoOn() override {
    if (stage_ == Stage::kResolving) {
      std::optional<std::vector<SocketAddress>> addresses = lookup_.Addresses();
      if (!addresses) return false;
      addresses_ = std::move(*addresses);
      stage_ = Stage::kNextAddress;
    }
    for (;;) {
      if (stage_ == Stage::kNextAddress) {
        if (!StartNext()) throw ConnectFailure(Step::kConnect, error_.why);
        stage_ = Stage::kConnecting;
      }
      if (stage_ == Stage::kConnecting) {
        switch (start_->Progress(error_)) {
          case StreamProgress::kFailed:
            start_.reset();
            stage_ = Stage::kNextAddress;
            continue;
          case StreamProgress::kWaiting:
            if (!address_->Passed()) return false;
            error_.why = TimedOut(*address_);
            start_.reset();
            stage_ = Stage::kNextAddress;
            continue;
          case StreamProgress::kDone:
            if (!options_.tls) {
              pipe_ = start_->TakePlain();
              start_.reset();
              return true;
            }
            // The handshake has what is left of the step from the moment the connect is done.
            handshake_ = start_->StartTls(TlsRequestFor(lookup_.Peer()));
            start_.reset();
            stage_ = Stage::kHandshaking;
            handshakeBound_ = Deadline(step_.Left(), waiter_.Clock());
            break;
        }
      }
      if (handshake_->Advance()) {
        pipe_ = handshake_->Take();
        handshake_.reset();
        return true;
      }
      if (step_.Passed()) {
        throw ConnectFailure(Step::kHandshakeTimedOut, TimedOut(*handshakeBound_));
      }
      return false;
    }
  }

  Waiting Next() const override {
    if (stage_ == Stage::kResolving) return lookup_.WaitingFor();
    if (stage_ == Stage::kConnecting) return {start_->WaitingFor(), address_->end()};
    return {handshake_->WaitingFor(), step_.end()};
  }

  // Starts the next address; false when none is left or the step has run out.
  bool StartNext() {
    while (next_ < addresses_.size()) {
      if (step_.Passed()) {
        error_.why = TimedOut(step_);
        return false;
      }
      // A silent address may take only its share, so that time is left for the next one; the
      // last one has all that is left, as a connect that the kernel retries may need it.
      const bool last = next_ + 1 == addresses_.size();
      address_.emplace(last ? step_.Left() : std::min(step_.Left(), options_.perAddress),
                       waiter_.Clock());
      start_ = system_.StartStream(addresses_[next_++], options_.localPort, error_);
      if (start_) return true;
    }
    return false;
  }

  SocketSystem& system_;
  StreamOptions options_;
  Deadline step_;
  HostLookup lookup_;
  Stage stage_ = Stage::kResolving;
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  std::unique_ptr<SystemStreamStart> start_;
  std::optional<Deadline> address_;
  std::unique_ptr<TlsHandshake> handshake_;
  std::optional<Deadline> handshakeBound_;
  SocketError error_;
  std::unique_ptr<StreamPipe> pipe_;
};

template <typename Connector>
auto& FinishedIn(Connector& connector, const std::string& host, std::uint16_t port) {
  try {
    return connector.Finish();
  } catch (const ConnectFailure& failure) {
    throw NotConnected(failure, host, port);
  }
}

}  // namespace

std::unique_ptr<DatagramConnector> SocketNetwork::StartUdp(const std::string& host,
                                                           std::uint16_t port,
                                                           std::uint16_t localPort,
                                                           std::chrono::milliseconds budget) {
  return std::make_unique<SocketDatagramConnector>(system_, waiter_, host, port, localPort,
                                                   budget);
}

std::unique_ptr<StreamConnector> SocketNetwork::StartStream(const std::string& host,
                                                            std::uint16_t port,
                                                            const StreamOptions& options) {
  return std::make_unique<SocketStreamConnector>(system_, waiter_, host, port, options);
}

DatagramSocket& Finished(DatagramConnector& connector, const std::string& host,
                         std::uint16_t port) {
  return FinishedIn(connector, host, port);
}

StreamPipe& Finished(StreamConnector& connector, const std::string& host, std::uint16_t port) {
  return FinishedIn(connector, host, port);
}

}  // namespace korvane
