// Stored settings: a stream that reads at all is written back byte for byte.

#include <cstdlib>
#include <vector>

#include "base/failure.h"
#include "sender/stored_settings.h"
#include "tests/stored_settings_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  const std::span<const unsigned char> stream(data, size);
  StoredSettings settings;
  try {
    settings = ReadStoredSettings(stream);
  } catch (const Failure&) {
    return 0;
  }
  const std::vector<unsigned char> written = WriteStoredSettings(settings);
  if (written != std::vector<unsigned char>(stream.begin(), stream.end())) std::abort();
  return 0;
}
