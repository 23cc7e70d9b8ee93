#include "sender/stream_framing.h"

namespace korvane {

std::string FrameOctetCounted(std::string_view message) {
  std::string frame = std::to_string(message.size());
  frame += ' ';
  frame += message;
  return frame;
}

std::string FrameLineFeed(std::string_view message) {
  std::string frame;
  frame.reserve(message.size() + 1);
  for (const char c : message) {
    if (c == '\n') {
      frame += "#012";
    } else if (c == '\r') {
      frame += "#015";
    } else {
      frame += c;
    }
  }
  frame += '\n';
  return frame;
}

std::string FrameForStream(StreamFraming framing, std::string_view message) {
  return framing == StreamFraming::kLineFeed ? FrameLineFeed(message)
                                             : FrameOctetCounted(message);
}

}  // namespace korvane
