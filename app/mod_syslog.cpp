#include "app/mod_syslog.h"

#include "platform/pause.h"
#include "sender/automation.h"
#include "sender/syslog_control.h"

namespace korvane {

modSyslog::modSyslog(const ModuleServices& services, SenderHost& form)
    : services_(services), form_(form), log_(services.process, services.files, services.clock) {}

void modSyslog::Pause(std::int16_t ms) { korvane::Pause(ms, services_.sleeper, services_.events); }

void modSyslog::DeliverMessage() {
  // Decided once, before anything else: a log created or removed later changes nothing.
  if (log_.Exists()) DebugMode = true;

  ReadCommandLine();
  Pause(50);

  // Each call fetches the component from the window afresh. The values go by reference.
  {
    Variant host = Variant::RefBstr(TargetHost);
    form_.sysLog().Invoke(SysLog::kDestination, InvokeKind::kPropertyPut, {{&host, 1}});
  }
  {
    Variant on = Variant::Bool(true);
    form_.sysLog().Invoke(SysLog::kActive, InvokeKind::kPropertyPut, {{&on, 1}});
  }
  Pause(50);

  // One question, one answer: a sender that is not ready now gets no second chance.
  const bool active =
      VariantToBool(form_.sysLog().Invoke(SysLog::kActive, InvokeKind::kPropertyGet, {}));
  if (active) {
    Variant arguments[] = {Variant::RefBstr(MessageText), Variant::RefI2(Severity),
                           Variant::RefI2(Facility)};
    form_.sysLog().Invoke(SysLog::kSend, InvokeKind::kMethod, {arguments});
    messageHandedOver_ = true;
  }

  if (DebugMode) {
    log_.WriteDelivery(TargetHost, Facility, Severity, MessageText);
    Pause(500);
  }
  form_.Unload();
}

}  // namespace korvane
