#include "sender/syslog_control.h"

#include "base/failure.h"
#include "platform/clock.h"
#include "sender/connector.h"
#include "platform/process.h"
#include "sender/destination.h"
#include "sender/local_format.h"
#include "sender/local_transport.h"
#include "sender/relp_transport.h"
#include "sender/rfc5424.h"
#include "sender/stream_transport.h"
#include "sender/udp_transport.h"

namespace korvane {

const SysLog::Operation SysLog::kOperations[] = {
    {kDestination, InvokeKind::kPropertyPut, 1, &SysLog::PutDestination},
    {kDestination, InvokeKind::kPropertyGet, 0, &SysLog::GetDestination},
    {kActive, InvokeKind::kPropertyPut, 1, &SysLog::PutActive},
    {kActive, InvokeKind::kPropertyGet, 0, &SysLog::GetActive},
    {kSend, InvokeKind::kMethod, 3, &SysLog::CallSend},
};

SysLog::SysLog(std::span<const unsigned char> storedSettings, SenderEnvironment environment)
    : settings_(ReadStoredSettings(storedSettings)), environment_(environment) {}

SysLog::~SysLog() { SwitchOff(); }

Variant SysLog::Invoke(DispId id, InvokeKind kind, const DispParams& params) {
  bool known = false;
  for (const Operation& operation : kOperations) {
    if (operation.id != id) continue;
    known = true;
    if (operation.kind != kind) continue;
    if (params.rgvarg.size() != operation.arity) throw Failure("Wrong number of arguments");
    return (this->*operation.handler)(params);
  }
  if (known) {
    throw Failure("the sender has no operation " + std::to_string(id) + " of that kind");
  }
  throw Failure("the sender has no operation " + std::to_string(id));
}

Variant SysLog::PutDestination(const DispParams& params) {
  destination_ = TextArgument(params, 0);
  return {};
}

Variant SysLog::GetDestination(const DispParams&) {
  Variant value;
  value.vt = VarType::kBstr;
  value.bstrVal = destination_.value_or(settings_.remoteHost);
  return value;
}

Variant SysLog::PutActive(const DispParams& params) {
  if (params.rgvarg[0].vt != VarType::kBool) throw Failure::TypeMismatch();
  if (VariantToBool(params.rgvarg[0])) {
    SwitchOn();
  } else {
    SwitchOff();
  }
  return {};
}

Variant SysLog::GetActive(const DispParams&) {
  if (transport_) {
    if (environment_.scheduler) environment_.scheduler->Forget(*this);
    try {
      transport_->Finish();
    } catch (...) {
      transport_.reset();
      throw;
    }
  }
  return Variant::Bool(transport_ != nullptr);
}

Variant SysLog::CallSend(const DispParams& params) {
  // Reversed: the last argument, the text, stands first.
  Send(Int16Argument(params, 2), Int16Argument(params, 1), TextArgument(params, 0));
  return {};
}

void SysLog::SwitchOn() {
  if (transport_) return;
  // The stored remote host is never sent to on its own: without a destination given at run time
  // there is nowhere the caller asked for.
  if (!destination_) throw Failure("the sender has no destination");
  const Destination destination =
      ParseDestination(*destination_, {settings_.remotePort, settings_.useTls,
                                       environment_.localSockets != nullptr &&
                                           environment_.localSockets->Available()});
  // The client-certificate settings are unused while no subject names a certificate.
  if (destination.transport == TransportKind::kTls && !settings_.certSubject.empty()) {
    throw Failure("client certificates are not supported");
  }
  if (destination.transport == TransportKind::kLocal) {
    // Read as a destination only where the system has local sockets.
    transport_ = std::make_unique<LocalTransport>(*environment_.localSockets,
                                                  environment_.network.waiter(), destination);
  } else if (destination.transport == TransportKind::kUdp) {
    transport_ =
        std::make_unique<UdpTransport>(environment_.network, destination, settings_.localPort);
  } else if (destination.transport == TransportKind::kRelp) {
    transport_ =
        std::make_unique<RelpTransport>(environment_.network, destination, settings_.localPort);
  } else {
    transport_ =
        std::make_unique<StreamTransport>(environment_.network, destination, settings_.localPort);
  }
  // The first turn at once: an address is then read, and the connect and the first TLS flight
  // are on their way, while the program waits.
  if (!transport_->Advance() && environment_.scheduler) environment_.scheduler->Watch(*this);
}

void SysLog::SwitchOff() {
  if (environment_.scheduler) environment_.scheduler->Forget(*this);
  transport_.reset();
}

void SysLog::TakeTurn() {
  if (transport_ && transport_->Advance() && environment_.scheduler) {
    environment_.scheduler->Forget(*this);
  }
}

void SysLog::Send(std::int16_t facility, std::int16_t severity, const std::u16string& text) {
  if (!transport_) throw Failure("the sender is not switched on");
  if (transport_->Format() == WireFormat::kLocal) {
    const LocalHeader header{facility, severity, environment_.clock.Now(), kAppName,
                             environment_.process.Id()};
    transport_->Send(FrameLocal(header, text, transport_->MaxFrameOctets()));
    return;
  }
  Rfc5424Header header;
  header.facility = facility;
  header.severity = severity;
  header.time = environment_.clock.Now();
  header.hostName = environment_.network.HostName();
  header.appName = kAppName;
  header.procId = environment_.process.Id();
  transport_->Send(FrameRfc5424(header, text, transport_->MaxFrameOctets()));
}

}  // namespace korvane
