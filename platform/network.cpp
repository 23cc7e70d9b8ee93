#include "platform/network.h"

#include <algorithm>
#include <cstring>

namespace korvane {

SocketAddress MakeSocketAddress(int family, int type, int protocol, const void* address,
                                std::size_t length) {
  SocketAddress made;
  made.family = family;
  made.type = type;
  made.protocol = protocol;
  made.length = std::min(length, made.bytes.size());
  std::memcpy(made.bytes.data(), address, made.length);
  return made;
}

SocketError::Kind KindOf(int error, std::span<const ErrorKind> table) {
  const auto named = std::find_if(table.begin(), table.end(),
                                  [error](const ErrorKind& entry) { return entry.error == error; });
  return named == table.end() ? SocketError::Kind::kOther : named->kind;
}

SocketAddress LocalAddressFor(const SocketAddress& remote, std::uint16_t localPort) {
  SocketAddress local;
  local.family = remote.family;
  local.type = remote.type;
  local.protocol = remote.protocol;
  local.length = remote.length;
  local.bytes[0] = remote.bytes[0];
  local.bytes[1] = remote.bytes[1];
  local.bytes[2] = static_cast<unsigned char>(localPort >> 8);
  local.bytes[3] = static_cast<unsigned char>(localPort & 0xFF);
  return local;
}

}  // namespace korvane
