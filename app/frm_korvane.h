#pragma once

#include <memory>
#include <span>

#include "app/mod_syslog.h"
#include "platform/window_system.h"
#include "sender/syslog_control.h"

namespace korvane {

/// The start-up window. It exists only to host the sender component `sysLog`, hides itself as
/// soon as it is activated, and runs the delivery sequence from its activation handler.
class frmKorvane final : public Window,
                         public SenderHost,
                         public std::enable_shared_from_this<frmKorvane> {
 public:
  /// The window as stored with the program: caption and client area.
  static WindowDescription StoredDescription();
  /// The component's saved settings as stored with the window: a 32-bit length, then the block.
  static std::span<const unsigned char> StoredSysLogSettings();

  frmKorvane(Application& application, const ModuleServices& services,
             SenderEnvironment senderEnvironment);

  Dispatch& sysLog() override;
  void Unload() override;

  const modSyslog& module() const { return module_; }

 protected:
  void OnLoad() override;
  void OnUnload() override;
  void OnActivate() override;

 private:
  Application& application_;
  SenderEnvironment senderEnvironment_;
  modSyslog module_;
  std::unique_ptr<SysLog> sysLog_;
};

}  // namespace korvane
