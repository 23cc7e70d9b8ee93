#include "app/korvane_app.h"

#include <exception>
#include <memory>

#include "app/exit_status.h"
#include "app/frm_korvane.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/locale.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/sleep.h"

namespace korvane {

int RunKorvane() {
  Process& process = SystemProcess();
  Clock& clock = SystemClock();
  // A failure that leaves the activation handler: its one line, and nothing was sent.
  Application application([&process](const std::string& description) {
    ReportUntrappedFailure(description);
    process.EndNow(kExitNotSent);
  });
  const ModuleServices services{process,        SystemSleeper(),    application,
                                SystemLocale(), SystemFileSystem(), clock};
  auto form = std::make_shared<frmKorvane>(application, services,
                                           SenderEnvironment{SystemNetwork(), clock, process});
  try {
    // Loading the window creates the sender from its stored settings, before any handler runs.
    application.Show(form);
  } catch (const std::exception& failure) {
    ReportUntrappedFailure(failure.what());
    return kExitNotSent;
  }
  application.Run();
  return form->module().messageHandedOver() ? kExitDelivered : kExitNotSent;
}

}  // namespace korvane
