#include "platform/socket_policy.h"

#include <algorithm>
#include <cstring>

#include "base/quote.h"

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
  return Failure("cannot connect to " + Quoted(host) + " port " + std::to_string(port) + ": " + why);
}

Failure CannotConnect(const std::string& host, const std::string& why) {
  return Failure("cannot connect to " + Quoted(host) + ": " + why);
}

Failure CannotSend(const std::string& host, const std::string& why) {
  return Failure("cannot send to " + Quoted(host) + ": " + why);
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

std::unique_ptr<DatagramSocket> SocketNetwork::ConnectUdp(const std::string& host,
                                                          std::uint16_t port,
                                                          std::uint16_t localPort) {
  SocketError error;
  const std::vector<SocketAddress> addresses =
      system_.Resolve(host, port, SocketKind::kDatagram, Deadline(StreamOptions{}.budget), error);
  if (addresses.empty()) throw CannotResolve(host, error.why);
  for (const SocketAddress& address : addresses) {
    auto socket = system_.ConnectDatagram(address, localPort, false, host, error);
    if (!socket && error.broadcastRefused) {
      socket = system_.ConnectDatagram(address, localPort, true, host, error);
    }
    if (socket) return socket;
  }
  throw CannotConnect(host, port, error.why);
}

std::unique_ptr<StreamConnection> SocketNetwork::ConnectStream(const std::string& host,
                                                               std::uint16_t port,
                                                               const StreamOptions& options) {
  const Deadline step(options.budget);
  SocketError error;
  const std::vector<SocketAddress> addresses =
      system_.Resolve(host, port, SocketKind::kStream, step, error);
  if (addresses.empty()) throw CannotResolve(host, error.why);
  error.why = "no address to connect to";
  for (const SocketAddress& address : addresses) {
    if (step.Passed()) {
      error.why = TimedOut(options.budget);
      break;
    }
    // A silent address may take only its share, so that time is left for the next one.
    const std::chrono::milliseconds limit = std::min(step.Left(), options.perAddress);
    error.timedOut = false;
    auto stream = system_.ConnectStream(address, host, options, Deadline(limit), step, error);
    if (stream) return stream;
    if (error.timedOut) error.why = TimedOut(limit);
  }
  throw CannotConnect(host, port, error.why);
}

}  // namespace korvane
