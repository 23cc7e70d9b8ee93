#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvane {

/// The sender component's saved settings, as the window that hosts it stores them.
struct StoredSettings {
  std::uint16_t localPort = 0;  // 0: the system picks the local port
  std::u16string remoteHost;    // used when no destination is given
  std::uint16_t remotePort = 514;
  bool useTls = false;
  // The client certificate: stays unused while the subject is empty.
  std::u16string certStore;
  std::u16string certStorePassword;
  std::int32_t certStoreType = 0;
  std::u16string certSubject;
};

/// Reads the settings from their stored form: a 32-bit little-endian length, then that many
/// bytes holding a leading zero, the entry count and the entries as typed automation values.
/// A stream that is damaged in any way (length, count, a tag, a text's size or terminator, a
/// value out of range, bytes left over) is a failure that says what is wrong.
StoredSettings ReadStoredSettings(std::span<const unsigned char> stream);

}  // namespace korvane
