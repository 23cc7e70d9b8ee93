#include "platform/posix/openssl_library.h"

#include <dlfcn.h>

#include <string>

#include "base/failure.h"

namespace korvane::posix {
namespace {

constexpr const char* kLibrary = "libssl.so.3";

OpenSslLibrary Load() {
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Failure(std::string("TLS is not available: ") + (why ? why : kLibrary));
  }
  OpenSslLibrary library;
  // Looked up through libssl's handle, which reaches libcrypto, its dependency, as well.
#define KORVANE_OPENSSL_LOOKUP(name)                                                   \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));       \
  if (library.name == nullptr) {                                                       \
    throw Failure(std::string("TLS is not available: ") + kLibrary + " lacks " #name); \
  }
  KORVANE_OPENSSL_FUNCTIONS(KORVANE_OPENSSL_LOOKUP)
#undef KORVANE_OPENSSL_LOOKUP
  return library;  // the handle stays open for the life of the process
}

}  // namespace

const OpenSslLibrary& OpenSsl() {
  static const OpenSslLibrary library = Load();
  return library;
}

}  // namespace korvane::posix
