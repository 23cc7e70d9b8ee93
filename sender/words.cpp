#include "sender/words.h"

#include "base/quote.h"

namespace korvane {

Failure CannotSend(const std::string& host, const std::string& why) {
  return Failure("cannot send to " + Quoted(host) + ": " + why);
}

Failure NotConfirmed(const std::string& host, const std::string& why) {
  return Failure("not confirmed: " + Quoted(host) + " " + why, FailureKind::kNotConfirmed);
}

Failure NotConnected(const ConnectFailure& failure, const std::string& host, std::uint16_t port) {
  using Step = ConnectFailure::Step;
  const std::string why = failure.why();
  const std::string connect = "cannot connect to " + Quoted(host);
  switch (failure.step()) {
    case Step::kResolve:
      return Failure("cannot resolve host " + Quoted(host) + ": " + why);
    case Step::kConnect:
      return Failure(connect + " port " + std::to_string(port) + ": " + why);
    case Step::kTlsSetup:
      return Failure(connect + ": cannot set up TLS: " + why);
    case Step::kHandshake:
      return Failure(connect + ": TLS handshake failed: " + why);
    case Step::kHandshakeTimedOut:
      return Failure(connect + ": TLS handshake " + why);
    case Step::kCertificate:
      return Failure(connect + ": the server's certificate failed the check: " + why);
    case Step::kNoCertificate:
      return Failure(connect + ": the server sent no certificate");
    case Step::kCertificateUnchecked:
      return Failure(connect + ": cannot check the server's certificate" +
                     (why.empty() ? "" : ": " + why));
    case Step::kClientCertificate:
      return Failure(connect + ": " + kNoClientCertificate);
  }
  return Failure(connect + ": " + why);
}

std::string Within(const Deadline& deadline) {
  return "within " + std::to_string(deadline.limit().count()) + " ms";
}

std::string TimedOut(const Deadline& deadline) {
  return "timed out after " + std::to_string(deadline.limit().count()) + " ms";
}

}  // namespace korvane
