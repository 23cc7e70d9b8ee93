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
  std::shared_ptr<frmKorvane> form;
  // A failure that leaves the activation handler: its one line. Once the message has been
  // sent, a later failure (the delivery record) does not make it unsent: a caller that retries
  // on failure would send it twice.
  Application application([&process, &form](const std::string& description) {
    ReportUntrappedFailure(description);
    const bool sent = form && form->module().messageHandedOver();
    process.EndNow(sent ? kExitDelivered : kExitNotSent);
  });
  const ModuleServices services{process,        SystemSleeper(),    application,
                                SystemLocale(), SystemFileSystem(), clock};
  form = std::make_shared<frmKorvane>(
      application, services, SenderEnvironment{SystemNetwork(), clock, process, &application});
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
