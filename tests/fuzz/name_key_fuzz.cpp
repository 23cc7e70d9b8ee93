// Names as a bundle's certificates may hold them, in pairs: whenever OpenSSL's own comparison
// calls the two equal, their keys are equal too (or one of them has none), so that the trust
// store never skips a subject that OpenSSL would match. A name that OpenSSL refuses is never
// compared; a key is read from any bytes without fault.

#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "platform/posix/openssl_library.h"
#include "platform/posix/certificate_der.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  fuzz::Input input(data, size);
  const std::size_t split = input.Byte();
  const std::string_view rest = input.Rest();
  const std::string first(rest.substr(0, split));
  const std::string second(rest.substr(first.size()));
  const posix::OpenSslLibrary& api = posix::OpenSsl();
  const auto decode = [&api](const std::string& der) {
    const auto* at = reinterpret_cast<const unsigned char*>(der.data());
    return api.d2i_X509_NAME(nullptr, &at, static_cast<long>(der.size()));
  };
  const std::optional<std::string> firstKey = posix::NameKey(first);
  const std::optional<std::string> secondKey = posix::NameKey(second);
  X509_NAME* a = decode(first);
  X509_NAME* b = decode(second);
  api.ERR_clear_error();
  const bool equal = a != nullptr && b != nullptr && api.X509_NAME_cmp(a, b) == 0;
  if (equal && firstKey && secondKey && *firstKey != *secondKey) std::abort();
  if (a != nullptr) api.X509_NAME_free(a);
  if (b != nullptr) api.X509_NAME_free(b);
  return 0;
}
