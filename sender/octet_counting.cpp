#include "sender/octet_counting.h"

namespace korvane {

std::string FrameOctetCounted(std::string_view message) {
  std::string frame = std::to_string(message.size());
  frame += ' ';
  frame += message;
  return frame;
}

}  // namespace korvane
