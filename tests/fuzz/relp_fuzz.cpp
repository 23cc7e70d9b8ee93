// RELP answers, as a receiver may send them: a frame that is read, written back, reads as the
// same frame and takes all of what was written; every shorter cut of it waits for more; a
// malformed one says why; an answer's status is three digits.

#include <cstdlib>

#include "fuzz_input.h"
#include "sender/relp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  fuzz::Input input(data, size);
  const std::string bytes(input.Rest());
  RelpReceived frame;
  std::size_t consumed = 0;
  std::string why;
  switch (ReadRelpFrame(bytes, frame, consumed, why)) {
    case RelpRead::kMalformed:
      if (why.empty()) std::abort();
      return 0;
    case RelpRead::kIncomplete:
      if (!why.empty() || bytes.size() > kMaxRelpReply + 64) std::abort();
      return 0;
    case RelpRead::kFrame:
      break;
  }
  if (consumed == 0 || consumed > bytes.size()) std::abort();
  const std::string read = bytes.substr(0, consumed);
  const std::string written = RelpFrame(frame.txnr, frame.command, frame.data);
  RelpReceived again;
  std::size_t writtenLength = 0;
  if (ReadRelpFrame(written, again, writtenLength, why) != RelpRead::kFrame ||
      writtenLength != written.size() || again.txnr != frame.txnr ||
      again.command != frame.command || again.data != frame.data) {
    std::abort();
  }
  for (std::size_t cut = 0; cut < consumed && consumed <= 4096; ++cut) {
    RelpReceived part;
    std::size_t partLength = 0;
    std::string partWhy;
    if (ReadRelpFrame(read.substr(0, cut), part, partLength, partWhy) != RelpRead::kIncomplete) {
      std::abort();
    }
  }
  RelpAnswer answer;
  if (ReadRelpAnswer(frame.data, answer, why) && (answer.status < 0 || answer.status > 999)) {
    std::abort();
  }
  return 0;
}
