// UTF-8 decoding and encoding: any bytes decode and encode back to themselves, and a text
// that carries no undecodable byte encodes as valid UTF-8 that decodes to the same text.

#include <cstdlib>

#include "base/text.h"
#include "base/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = DecodeUtf8(bytes);
  if (EncodeUtf8(text) != bytes) std::abort();
  if (!CarriesUndecodedBytes(text)) {
    // Nothing lone is left: every surrogate stands in a pair.
    for (std::size_t i = 0; i < text.size(); i += CharacterLength(text, i)) {
      if (IsSurrogate(text[i]) && CharacterLength(text, i) == 1) std::abort();
    }
  }
  return 0;
}
