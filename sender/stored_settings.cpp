#include "sender/stored_settings.h"

#include <string>

#include "base/failure.h"
#include "sender/automation.h"

namespace korvane {
namespace {

constexpr std::uint8_t kEntryCount = 9;

[[noreturn]] void Damaged(const std::string& why) {
  throw Failure("the sender's stored settings are damaged: " + why);
}

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - at_; }

  std::uint32_t Unsigned(std::size_t size, const char* what) {
    if (remaining() < size) Damaged(std::string("it ends inside ") + what);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{bytes_[at_ + i]} << (8 * i);
    at_ += size;
    return value;
  }

  void Tag(int entry, VarType expected) {
    const auto tag = static_cast<std::uint16_t>(Unsigned(2, "an entry's type"));
    if (tag != static_cast<std::uint16_t>(expected)) {
      Damaged("entry " + std::to_string(entry) + " has type " + std::to_string(tag) + " where " +
              std::to_string(static_cast<std::uint16_t>(expected)) + " belongs");
    }
  }

  std::int32_t Int32(int entry) {
    Tag(entry, VarType::kI4);
    return static_cast<std::int32_t>(Unsigned(4, "a number"));
  }

  bool Bool(int entry) {
    Tag(entry, VarType::kBool);
    const auto value = static_cast<std::uint16_t>(Unsigned(2, "a Boolean"));
    if (value != 0 && value != 0xFFFF) {
      Damaged("entry " + std::to_string(entry) + " is no Boolean");
    }
    return value != 0;
  }

  std::u16string Text(int entry) {
    Tag(entry, VarType::kBstr);
    const std::uint32_t size = Unsigned(4, "a text's size");
    if (size < 2 || size % 2 != 0 || size > remaining()) {
      Damaged("entry " + std::to_string(entry) + " has a text size of " + std::to_string(size));
    }
    std::u16string text;
    for (std::uint32_t i = 0; i + 2 < size; i += 2) {
      text += static_cast<char16_t>(Unsigned(2, "a text"));
    }
    if (Unsigned(2, "a text") != 0) {
      Damaged("entry " + std::to_string(entry) + " has no terminating zero");
    }
    return text;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

std::uint16_t Port(std::int32_t value, std::int32_t lowest, const char* what) {
  if (value < lowest || value > 65535) Damaged(std::string(what) + " " + std::to_string(value));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

StoredSettings ReadStoredSettings(std::span<const unsigned char> stream) {
  Reader outer(stream);
  const std::uint32_t length = outer.Unsigned(4, "the length");
  if (length != outer.remaining()) {
    Damaged("the length says " + std::to_string(length) + " bytes, " +
            std::to_string(outer.remaining()) + " follow");
  }
  Reader in(stream.subspan(4));
  if (in.Unsigned(1, "the leading byte") != 0) Damaged("the leading byte is not zero");
  const std::uint32_t count = in.Unsigned(1, "the entry count");
  if (count != kEntryCount) {
    Damaged(std::to_string(count) + " entries where " + std::to_string(kEntryCount) + " belong");
  }

  StoredSettings settings;
  in.Tag(1, VarType::kEmpty);
  settings.localPort = Port(in.Int32(2), 0, "local port");
  settings.remoteHost = in.Text(3);
  settings.remotePort = Port(in.Int32(4), 1, "remote port");
  settings.useTls = in.Bool(5);
  settings.certStore = in.Text(6);
  settings.certStorePassword = in.Text(7);
  settings.certStoreType = in.Int32(8);
  settings.certSubject = in.Text(9);
  if (in.remaining() != 0) Damaged(std::to_string(in.remaining()) + " bytes left over");
  return settings;
}

}  // namespace korvane
