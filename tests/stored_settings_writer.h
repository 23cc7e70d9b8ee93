#pragma once

// The stored form of the sender's settings, written as the window that hosts the sender
// stores them: what the tests hand the sender, and what its reader must read back. The
// program itself only reads them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sender/automation.h"
#include "sender/stored_settings.h"

namespace korvane {
namespace stored_form {

class Writer {
 public:
  void Unsigned(std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      bytes_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
  }
  void Tag(VarType tag) { Unsigned(static_cast<std::uint16_t>(tag), 2); }
  void Int32(std::int32_t value) {
    Tag(VarType::kI4);
    Unsigned(static_cast<std::uint32_t>(value), 4);
  }
  void Bool(bool value) {
    Tag(VarType::kBool);
    Unsigned(value ? 0xFFFF : 0, 2);
  }
  void Text(const std::u16string& text) {
    Tag(VarType::kBstr);
    Unsigned(static_cast<std::uint32_t>(2 * text.size() + 2), 4);
    for (const char16_t c : text) Unsigned(c, 2);
    Unsigned(0, 2);
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace stored_form

/// The stored form of the settings, as ReadStoredSettings reads it.
inline std::vector<unsigned char> WriteStoredSettings(const StoredSettings& settings) {
  stored_form::Writer block;
  block.Unsigned(0, 1);
  block.Unsigned(9, 1);  // the entry count
  block.Tag(VarType::kEmpty);
  block.Int32(settings.localPort);
  block.Text(settings.remoteHost);
  block.Int32(settings.remotePort);
  block.Bool(settings.useTls);
  block.Text(settings.certStore);
  block.Text(settings.certStorePassword);
  block.Int32(settings.certStoreType);
  block.Text(settings.certSubject);
  stored_form::Writer stream;
  stream.Unsigned(static_cast<std::uint32_t>(block.bytes().size()), 4);
  stream.bytes().insert(stream.bytes().end(), block.bytes().begin(), block.bytes().end());
  return std::move(stream.bytes());
}

}  // namespace korvane
