#include "platform/plain_stream.h"

namespace korvane {
namespace {

class PlainConnectionOver final : public StreamPipe {
 public:
  explicit PlainConnectionOver(std::unique_ptr<StreamSocket> socket) : socket_(std::move(socket)) {}

  ~PlainConnectionOver() override {
    std::string why;
    if (!ended_) socket_->ShutdownSend(why);
  }

  Io Write(std::string_view bytes, std::size_t& count, std::string& why) override {
    count = 0;
    waitingFor_ = Wanted::What::kWritable;
    return socket_->Send(bytes, count, why);
  }

  Received Read(std::string& into, std::string& why) override {
    waitingFor_ = Wanted::What::kReadable;
    char buffer[4096];
    std::size_t count = 0;
    switch (socket_->Receive(buffer, sizeof buffer, count, why)) {
      case Io::kDone:
        if (count == 0) return Received::kEnd;
        into.append(buffer, count);
        return Received::kData;
      case Io::kFailed:
        return Received::kReset;
      case Io::kWait:
        break;
    }
    return Received::kNothing;
  }

  Io End(std::string& why) override {
    ended_ = true;
    return socket_->ShutdownSend(why) ? Io::kDone : Io::kFailed;
  }

  Wanted WaitingFor() const override { return {waitingFor_, socket_->Handle()}; }
  std::optional<std::size_t> Unacknowledged() override { return socket_->Unacknowledged(); }
  std::string PendingFailure() override { return socket_->PendingFailure(); }

 private:
  std::unique_ptr<StreamSocket> socket_;
  Wanted::What waitingFor_ = Wanted::What::kReadable;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<StreamPipe> PlainConnection(std::unique_ptr<StreamSocket> socket) {
  return std::make_unique<PlainConnectionOver>(std::move(socket));
}

}  // namespace korvane
