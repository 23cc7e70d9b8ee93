#include "sender/stream_transport.h"

#include "base/failure.h"
#include "sender/stream_framing.h"
#include "sender/stream_outcome.h"

namespace korvane {

StreamOptions StreamOptionsFor(std::uint16_t localPort, bool tls) {
  StreamOptions options;
  options.tls = tls;
  options.localPort = localPort;
  options.budget = kConnectBudget;
  options.perAddress = kAddressConnectLimit;
  return options;
}

StreamTransport::StreamTransport(Network& network, const Destination& destination,
                                 std::uint16_t localPort)
    : waiter_(network.waiter()),
      host_(destination.host),
      port_(destination.port),
      tls_(destination.transport == TransportKind::kTls),
      framing_(destination.framing),
      connection_(network.StartStream(
          destination.host, destination.port,
          StreamOptionsFor(localPort, destination.transport == TransportKind::kTls))) {}

void StreamTransport::Finish() { Finished(*connection_, host_, port_); }

void StreamTransport::Send(std::string_view frame) {
  if (sent_) throw Failure("the connection has already carried its message");
  Finish();
  sent_ = true;
  DeliverOverStream(*connection_->Take(), host_, FrameForStream(framing_, frame), tls_, kSendLimit,
                    waiter_);
}

}  // namespace korvane
