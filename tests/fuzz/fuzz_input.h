#pragma once

// Reading a fuzzer's bytes as the values a harness needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  std::uint16_t Unit() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }

  /// The rest as 16-bit characters, two bytes each.
  std::u16string RestAsText() {
    std::u16string text;
    while (bytes_.size() >= 2) text += static_cast<char16_t>(Unit());
    return text;
  }
  std::string_view Rest() { return bytes_; }

 private:
  std::string_view bytes_;
};

}  // namespace korvane::fuzz
