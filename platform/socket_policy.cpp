#include "platform/socket_policy.h"

#include <algorithm>
#include <cstring>

#include "base/host_text.h"
#include "base/quote.h"
#include "base/unicode.h"

namespace korvane {

std::chrono::milliseconds Deadline::Left() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - SteadyClock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

std::string TimedOut(std::chrono::milliseconds limit) {
  return "timed out after " + std::to_string(limit.count()) + " ms";
}

Failure CannotResolve(const std::string& host, const std::string& why) {
  return Failure("cannot resolve host " + Quoted(host) + ": " + why);
}

Failure CannotConnect(const std::string& host, std::uint16_t port, const std::string& why) {
  return Failure("cannot connect to " + Quoted(host) + " port " + std::to_string(port) + ": " +
                 why);
}

Failure CannotConnect(const std::string& host, const std::string& why) {
  return Failure("cannot connect to " + Quoted(host) + ": " + why);
}

Failure CannotSend(const std::string& host, const std::string& why) {
  return Failure("cannot send to " + Quoted(host) + ": " + why);
}

Failure NotConfirmed(const std::string& host, const std::string& why) {
  return Failure("not confirmed: " + Quoted(host) + " " + why);
}

void ReadUntilEnd(StreamEnding& ending, const std::function<bool()>& wait, const PeerReader& read,
                  const std::function<std::string(int)>& describe) {
  while (ending.reset.empty()) {
    if (!wait()) {
      ending.timedOut = true;
      return;
    }
    int error = 0;
    switch (read(error)) {
      case PeerRead::kData:
        ending.answered = true;
        return;
      case PeerRead::kEnd:
        ending.closedInTurn = true;
        return;
      case PeerRead::kFailed:
        ending.reset = describe(error);
        return;
      case PeerRead::kWait:
        break;
    }
  }
}

void ConfirmTaken(const std::string& host, const StreamEnding& ending, bool tls,
                  std::chrono::milliseconds limit) {
  if (ending.answered) {
    throw NotConfirmed(host, tls ? "answered with data after the message"
                                 : "answered with data: it does not take plain syslog");
  }
  if (ending.reset.empty()) {
    if (ending.timedOut || !ending.closedInTurn) {
      throw NotConfirmed(
          host, "did not close the connection within " + std::to_string(limit.count()) + " ms");
    }
    if (ending.allAcknowledged == false) {
      throw NotConfirmed(host, "closed without acknowledging the message within " +
                                   std::to_string(limit.count()) + " ms");
    }
    return;
  }
  // A reset with nothing before it, once the frame and the close_notify were all written: a
  // receiver that read the frame and closed with the close_notify unread. One that ended its
  // side first was closing on its own while our bytes were still unread.
  if (tls && !ending.closedInTurn) return;
  throw NotConfirmed(host, "reset the connection: " + ending.reset);
}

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

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

bool CertificateNameMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty() || name.empty()) return false;
  if (pattern.substr(0, 2) != "*.") {
    return pattern.find('*') == std::string_view::npos && SameIgnoringCase(pattern, name);
  }
  const std::string_view rest = pattern.substr(1);  // ".example.com"
  const std::size_t dot = name.find('.');
  if (rest.find('*') != std::string_view::npos || rest.find('.', 1) == std::string_view::npos ||
      dot == 0 || dot == std::string_view::npos) {
    return false;
  }
  return SameIgnoringCase(rest, name.substr(dot));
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
      throw CannotResolve(host, "not a valid internationalised name: " + error.why);
    }
    peer.verify = peer.connect;
  }
  if (peer.verify.size() > 1 && peer.verify.back() == '.') peer.verify.pop_back();
  return peer;
}

namespace {

// The host's addresses within the step, or the failure that says why there are none.
std::vector<SocketAddress> ResolveWithin(SocketSystem& system, const std::string& host,
                                         const PeerName& peer, std::uint16_t port, SocketKind kind,
                                         const Deadline& step, std::chrono::milliseconds budget) {
  SocketError error;
  std::vector<SocketAddress> addresses =
      system.Resolve(peer.connect, port, kind, peer.address, step, error);
  if (!addresses.empty()) return addresses;
  throw CannotResolve(host, error.timedOut ? TimedOut(budget) : error.why);
}

// A datagram that the system reports unreachable at one address goes to the next one: a
// name often resolves to ::1 first and 127.0.0.1 second, and the receiver listens on one.
class FallbackDatagram final : public DatagramSocket {
 public:
  FallbackDatagram(SocketSystem& system, std::string host, std::uint16_t localPort,
                   std::vector<SocketAddress> addresses)
      : system_(system),
        host_(std::move(host)),
        localPort_(localPort),
        addresses_(std::move(addresses)) {}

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

  void Send(std::string_view datagram) override {
    for (;;) {
      SocketError error;
      if (socket_->Send(datagram, error)) return;
      SocketError next;
      if (!error.unreachable || !ConnectNext(next)) throw CannotSend(host_, error.why);
    }
  }

 private:
  SocketSystem& system_;
  std::string host_;
  std::uint16_t localPort_;
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  std::unique_ptr<SystemDatagram> socket_;
};

}  // namespace

std::unique_ptr<DatagramSocket> SocketNetwork::ConnectUdp(const std::string& host,
                                                          std::uint16_t port,
                                                          std::uint16_t localPort,
                                                          std::chrono::milliseconds budget) {
  const Deadline step(budget);
  auto datagram =
      std::make_unique<FallbackDatagram>(system_, host, localPort,
                                         ResolveWithin(system_, host, NameOfPeer(host, system_),
                                                       port, SocketKind::kDatagram, step, budget));
  SocketError error;
  if (!datagram->ConnectNext(error)) throw CannotConnect(host, port, error.why);
  return datagram;
}

std::unique_ptr<StreamConnection> SocketNetwork::ConnectStream(const std::string& host,
                                                               std::uint16_t port,
                                                               const StreamOptions& options) {
  const Deadline step(options.budget);
  const PeerName peer = NameOfPeer(host, system_);
  const std::vector<SocketAddress> addresses =
      ResolveWithin(system_, host, peer, port, SocketKind::kStream, step, options.budget);
  SocketError error;
  error.why = "no address to connect to";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (step.Passed()) {
      error.why = TimedOut(options.budget);
      break;
    }
    // A silent address may take only its share, so that time is left for the next one; the
    // last one has all that is left, as a connect that the kernel retries may need it.
    const bool last = i + 1 == addresses.size();
    const std::chrono::milliseconds limit =
        last ? step.Left() : std::min(step.Left(), options.perAddress);
    error.timedOut = false;
    auto stream =
        system_.ConnectStream(addresses[i], host, peer, options, Deadline(limit), step, error);
    if (stream) return stream;
    if (error.timedOut) error.why = TimedOut(limit);
  }
  throw CannotConnect(host, port, error.why);
}

}  // namespace korvane
