#include "app/frm_korvane.h"

namespace korvane {
namespace {

// The sender's saved settings: 92 bytes behind their length. Local port 0, remote host
// 255.255.255.255, remote port 514, TLS off, client certificate store "MY" with an empty
// password, store type 0 and an empty subject.
constexpr unsigned char kSysLogSettings[] = {
    92,  0, 0,   0,                                                  // length of the block
    0,   9,                                                          // leading byte, entry count
    0,   0,                                                          // 1: empty
    3,   0, 0,   0, 0,   0,                                          // 2: 0
    8,   0, 32,  0, 0,   0,                                          // 3: 32 bytes of text
    '2', 0, '5', 0, '5', 0, '.', 0, '2', 0, '5', 0, '5', 0, '.', 0,  //
    '2', 0, '5', 0, '5', 0, '.', 0, '2', 0, '5', 0, '5', 0, 0,   0,  //
    3,   0, 2,   2, 0,   0,                                          // 4: 514
    11,  0, 0,   0,                                                  // 5: false
    8,   0, 6,   0, 0,   0, 'M', 0, 'Y', 0, 0,   0,                  // 6: "MY"
    8,   0, 2,   0, 0,   0, 0,   0,                                  // 7: ""
    3,   0, 0,   0, 0,   0,                                          // 8: 0
    8,   0, 2,   0, 0,   0, 0,   0,                                  // 9: ""
};
static_assert(sizeof kSysLogSettings == 4 + 92);

}  // namespace

WindowDescription frmKorvane::StoredDescription() {
  return WindowDescription{u"Korvane", 60, 345, 2265, 1095};
}

std::span<const unsigned char> frmKorvane::StoredSysLogSettings() { return kSysLogSettings; }

frmKorvane::frmKorvane(Application& application, const ModuleServices& services,
                       SenderEnvironment senderEnvironment)
    : Window(StoredDescription()),
      application_(application),
      senderEnvironment_(senderEnvironment),
      module_(services, *this) {}

void frmKorvane::OnLoad() {
  sysLog_ = std::make_unique<SysLog>(StoredSysLogSettings(), senderEnvironment_);
}

void frmKorvane::OnUnload() { sysLog_.reset(); }

Dispatch& frmKorvane::sysLog() {
  if (!loaded()) application_.Load(shared_from_this());
  return *sysLog_;
}

void frmKorvane::Unload() { application_.Unload(*this); }

void frmKorvane::OnActivate() {
  Hide();
  module_.DeliverMessage();
}

}  // namespace korvane
