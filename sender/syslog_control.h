#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/window_system.h"
#include "sender/automation.h"
#include "sender/stored_settings.h"
#include "sender/transport.h"

namespace korvane {

class Clock;
class LocalSockets;
class Network;
class Process;

/// What the sender component needs of the system it runs on.
struct SenderEnvironment {
  Network& network;
  Clock& clock;
  Process& process;
  /// Where the component does its work while the program waits; without one, switching on
  /// is finished when the on-state is asked for.
  WorkScheduler* scheduler = nullptr;
  /// The sockets of unix: destinations; without them such a destination cannot be sent to.
  LocalSockets* localSockets = nullptr;
};

/// The syslog sender component. Reached only through Invoke:
///   id 4    destination  property put/get  the host text (host, host:port, [IPv6]:port,
///                                          unix:PATH)
///   id 1    on-state     property put/get  true switches on: resolving and connecting start,
///                                          and go on while the program waits; the question
///                                          finishes them
///   id 505  send         method            facility, severity, message text
class SysLog final : public Dispatch, private BackgroundWork {
 public:
  static constexpr DispId kDestination = 4;
  static constexpr DispId kActive = 1;
  static constexpr DispId kSend = 505;
  static constexpr const char* kAppName = "korvane";

  /// Creates the component from its stored form; a damaged one is a failure.
  SysLog(std::span<const unsigned char> storedSettings, SenderEnvironment environment);
  ~SysLog() override;

  Variant Invoke(DispId id, InvokeKind kind, const DispParams& params) override;

 private:
  // One row of the dispatch surface: the call that an id and kind name, and its arity.
  struct Operation {
    DispId id;
    InvokeKind kind;
    std::size_t arity;
    Variant (SysLog::*handler)(const DispParams& params);
  };
  static const Operation kOperations[];

  Variant PutDestination(const DispParams& params);
  Variant GetDestination(const DispParams& params);
  Variant PutActive(const DispParams& params);
  Variant GetActive(const DispParams& params);
  Variant CallSend(const DispParams& params);

  void SwitchOn();
  void SwitchOff();
  // One turn of switching on, while the program waits.
  void TakeTurn() override;
  void Send(std::int16_t facility, std::int16_t severity, const std::u16string& text);

  StoredSettings settings_;
  SenderEnvironment environment_;
  std::optional<std::u16string> destination_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace korvane
