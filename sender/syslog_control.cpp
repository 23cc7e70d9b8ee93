#include "sender/syslog_control.h"

#include "platform/clock.h"
#include "base/failure.h"
#include "platform/network.h"
#include "platform/process.h"
#include "sender/destination.h"
#include "sender/rfc5424.h"
#include "sender/stream_transport.h"
#include "sender/udp_transport.h"

namespace korvane {
namespace {

[[noreturn]] void NotSupported(DispId id) {
  throw Failure("the sender has no operation " + std::to_string(id) + " of that kind");
}

void ExpectArguments(const DispParams& params, std::size_t count) {
  if (params.rgvarg.size() != count) throw Failure("Wrong number of arguments");
}

}  // namespace

SysLog::SysLog(std::span<const unsigned char> storedSettings, SenderEnvironment environment)
    : settings_(ReadStoredSettings(storedSettings)), environment_(environment) {}

SysLog::~SysLog() = default;

Variant SysLog::Invoke(DispId id, InvokeKind kind, const DispParams& params) {
  switch (id) {
    case kDestination:
      if (kind == InvokeKind::kPropertyPut) {
        ExpectArguments(params, 1);
        destination_ = TextArgument(params, 0);
        return {};
      }
      if (kind == InvokeKind::kPropertyGet) {
        ExpectArguments(params, 0);
        Variant value;
        value.vt = VT_BSTR;
        value.bstrVal = destination_.value_or(settings_.remoteHost);
        return value;
      }
      NotSupported(id);
    case kActive:
      if (kind == InvokeKind::kPropertyPut) {
        ExpectArguments(params, 1);
        if (params.rgvarg[0].vt != VT_BOOL) throw Failure::TypeMismatch();
        if (VariantToBool(params.rgvarg[0])) {
          SwitchOn();
        } else {
          transport_.reset();
        }
        return {};
      }
      if (kind == InvokeKind::kPropertyGet) {
        ExpectArguments(params, 0);
        return Variant::Bool(transport_ != nullptr);
      }
      NotSupported(id);
    case kSend:
      if (kind != InvokeKind::kMethod) NotSupported(id);
      ExpectArguments(params, 3);
      // Reversed: the last argument, the text, stands first.
      Send(Int16Argument(params, 2), Int16Argument(params, 1), TextArgument(params, 0));
      return {};
    default:
      throw Failure("the sender has no operation " + std::to_string(id));
  }
}

void SysLog::SwitchOn() {
  if (transport_) return;
  // The stored remote host is never sent to on its own: without a destination given at run time
  // there is nowhere the caller asked for.
  if (!destination_) throw Failure("the sender has no destination");
  const Destination destination =
      ParseDestination(*destination_, settings_.remotePort, settings_.useTls);
  if (destination.transport == TransportKind::kUdp) {
    transport_ =
        std::make_unique<UdpTransport>(environment_.network, destination, settings_.localPort);
    return;
  }
  // The client-certificate settings are unused while no subject names a certificate.
  if (destination.transport == TransportKind::kTls && !settings_.certSubject.empty()) {
    throw Failure("client certificates are not supported");
  }
  transport_ =
      std::make_unique<StreamTransport>(environment_.network, destination, settings_.localPort);
}

void SysLog::Send(std::int16_t facility, std::int16_t severity, const std::u16string& text) {
  if (!transport_) throw Failure("the sender is not switched on");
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
