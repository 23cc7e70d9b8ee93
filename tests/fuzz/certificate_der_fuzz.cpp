// Certificates as a bundle may hold them: whenever the trust store reads one without
// OpenSSL's decoder, OpenSSL's decoder takes it too, and finds the same subject; a bundle
// that OpenSSL's loader would refuse is then never taken for one it reads.

#include <cstdlib>
#include <string_view>

#include "platform/posix/certificate_der.h"
#include "platform/posix/openssl_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  const std::string_view subject = posix::SubjectOf(der);
  if (subject.empty()) return 0;
  const posix::OpenSslLibrary& api = posix::OpenSsl();
  const auto* at = data;
  X509* certificate = api.d2i_X509(nullptr, &at, static_cast<long>(size));
  if (certificate == nullptr) std::abort();
  const unsigned char* decoded = nullptr;
  std::size_t decodedSize = 0;
  api.X509_NAME_get0_der(api.X509_get_subject_name(certificate), &decoded, &decodedSize);
  if (std::string_view(reinterpret_cast<const char*>(decoded), decodedSize) != subject) {
    std::abort();
  }
  api.X509_free(certificate);
  api.ERR_clear_error();
  return 0;
}
