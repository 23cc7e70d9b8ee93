#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "sender/connector.h"
#include "sender/destination.h"
#include "sender/relp.h"
#include "sender/transport.h"

namespace korvane {

/// RELP over plain TCP: the session is opened while the program waits (Advance), or at the
/// latest when it is needed; the message goes as one `syslog` command, and only the
/// receiver's answer 200 makes it sent. The session is closed behind it.
class RelpTransport final : public Transport {
 public:
  /// Messages longer than this are cut, as over TCP.
  static constexpr std::size_t kMaxFrame = 1 << 20;

  RelpTransport(Network& network, const Destination& destination, std::uint16_t localPort);

  std::size_t MaxFrameOctets() const override { return kMaxFrame; }
  bool Advance() override;
  void Finish() override;
  void Send(std::string_view frame) override;

 private:
  // Goes on with connecting and opening the session; waits for them when `block`. True once
  // the session is open, or has failed with the failure held.
  bool Open(bool block);
  // The answer to transaction `txnr`, read by the deadline; none yet when not blocking. What
  // keeps it from coming is raised: with the message out, as not confirmed.
  std::optional<RelpAnswer> Answer(std::uint32_t txnr, const Deadline& deadline, bool block,
                                   bool messageOut);
  // Fails the send when the receiver has already ended the session or the connection.
  void ExpectOpen();
  [[noreturn]] void Lost(bool messageOut, const std::string& predicate) const;
  // The connection once made; why there is none is raised.
  StreamPipe& Connection();

  const Waiter& waiter_;
  std::string host_;
  std::uint16_t port_;
  // Connecting and opening the session.
  Deadline step_;
  std::unique_ptr<StreamConnector> connection_;
  std::string received_;
  std::size_t offered_ = 0;  // octets of the open written
  bool open_ = false;
  bool sent_ = false;
  std::exception_ptr failure_;
};

}  // namespace korvane
