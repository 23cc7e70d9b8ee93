#include "app/korvane_app.h"

#include <exception>
#include <memory>

#include "app/frm_korvane.h"
#include "app/outcome.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/local_socket.h"
#include "platform/locale.h"
#include "platform/network.h"
#include "platform/wait.h"
#include "platform/process.h"
#include "platform/sleep.h"
#include "sender/connector.h"

namespace korvane {

int RunKorvane() {
  Process& process = SystemProcess();
  Clock& clock = SystemClock();
  std::shared_ptr<frmKorvane> form;
  // A failure that leaves the activation handler: its one line and its status.
  Application application([&process, &form](const std::exception& failure) {
    const FailureReport report =
        UntrappedFailure(failure, form && form->module().messageHandedOver());
    process.WriteFailureLine(report.line);
    process.EndNow(report.status);
  });
  const ModuleServices services{process,        SystemSleeper(),    application,
                                SystemLocale(), SystemFileSystem(), clock};
  // The network's policy over this system's calls, every wait through its one wait call.
  SocketNetwork network(SystemSockets(), SystemWaits(), SystemSteadyClock());
  form = std::make_shared<frmKorvane>(
      application, services,
      SenderEnvironment{network, clock, process, &application, &SystemLocalSockets()});
  try {
    // Loading the window creates the sender from its stored settings, before any handler runs.
    application.Show(form);
  } catch (const std::exception& failure) {
    const FailureReport report = UntrappedFailure(failure, false);
    process.WriteFailureLine(report.line);
    return report.status;
  }
  application.Run();
  return FinishedStatus(form->module().messageHandedOver());
}

}  // namespace korvane
