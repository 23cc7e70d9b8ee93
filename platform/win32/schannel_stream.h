#pragma once

// The Schannel stream: the TLS client of the Windows half, over one connected socket. Its
// handshake, writes and end are in tls.cpp, its reads in tls_reads.cpp.

#include <windows.h>
#include <winsock2.h>
// After windows.h, which they build on.
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/peer_name.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/tls.h"
#include "platform/win32/tls_records.h"
#include "platform/win32/win32_text.h"

namespace korvane::win32 {

inline constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                       ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                       ISC_REQ_STREAM;

class SchannelStream final : public StreamPipe {
 public:
  SchannelStream(SOCKET s, TlsRequest request)
      : socket_(s),
        request_(std::move(request)),
        target_(WideFromUtf8(request_.serverName)),
        facts_(s, SystemTcpInfo()) {}
  ~SchannelStream() override;
  // Goes on with the handshake as far as it can without waiting: true once it is done.
  bool Handshake();
  SOCKET Socket() const { return socket_; }
  // True while part of a flight waits for room to be sent: the next turn waits to write,
  // not to read.
  bool WantsToWrite() const { return !outgoing_.empty(); }
  void AcquireCredentials();
  Io Write(std::string_view bytes, std::size_t& count, std::string& why) override;
  Received Read(std::string& into, std::string& why) override;
  Io End(std::string& why) override;
  Wanted WaitingFor() const override;
  std::optional<std::size_t> Unacknowledged() override { return facts_.Unacknowledged(); }
  std::string PendingFailure() override { return facts_.PendingFailure(); }

 private:
  // One call of the handshake with what has been received; sends what it produces and keeps
  // what it did not use.
  SECURITY_STATUS Step(std::string* input, unsigned long flags);
  // Sends what the system takes now of the handshake's flights; true once nothing is left.
  // Nothing waits: what is left goes on the next turn.
  bool Flush();
  // What has arrived of the server's answer; false when nothing has yet.
  bool Receive();
  // What the handshake agreed on, checked as the certificate store and the floor on strength
  // have it; a failure is raised.
  void CheckSession();
  void CheckCertificate();
  // The certificate is not all: a finite-field key exchange of too few bits, or of bits the
  // system does not tell, protects the message no better than a weak key would.
  void CheckKeyExchange();
  // One read of what the receiver sent, without waiting; kNothing when there is nothing yet.
  // Every record is decrypted as it comes, before the message goes too: application data is
  // data, and the receiver's close_notify the start of its end. Nothing is read past.
  Received ReadOnce(std::string& into, std::string& why);
  // Goes on with what is held, without reading: a new handshake on its way, or the records.
  std::optional<Received> FromHeld(std::string& into, std::string& why);
  // Decrypts the whole records held, in order, up to the first that gives data, ends the
  // stream or cannot be read; nothing when no whole record is left. A message of the
  // handshake's after the handshake (TLS 1.3's tickets and key updates, TLS 1.2's request for
  // a new handshake) goes back to the handshake call, as Schannel asks of a client; any other
  // status is a record that cannot be read.
  std::optional<Received> DecryptHeld(std::string& into, std::string& why);
  // The first call of the handshake for what the receiver sent after it, with that message
  // and what follows it as the input. Tickets and key updates end there; a request for a new
  // handshake goes on in the reads that follow, unless this side has ended: then nothing can
  // answer it, and it stays unanswered, as a client may leave it (RFC 5246, 7.4.1.1).
  std::optional<Received> StartRenegotiation(std::string& why);
  // Goes on with a new handshake that the receiver asked for: kNothing while it waits for
  // the receiver, a failure as what was read, nothing once it is done and checked as the
  // first one was.
  std::optional<Received> Renegotiate(std::string& why);
  // Goes on with a new handshake that the receiver asked for before the message goes: the
  // message waits for it (kWait), and nothing else may come first.
  Io GoOnRenegotiating(std::string& why);
  // Sends what is held of the message's records or of the close_notify, as far as the system
  // takes it now.
  Io SendHeld(std::string& why);
  // The close_notify alert, ready to send; empty when the context gives none.
  std::string CloseNotify();
  // The name for SNI, or none for an address (RFC 6066).
  wchar_t* Target() { return target_.empty() ? nullptr : target_.data(); }
  // Once the server has asked for a client certificate and the handshake went on without one,
  // its ending the handshake, however it does, is its verdict on our having none. Schannel
  // tells of the request (SEC_I_INCOMPLETE_CREDENTIALS); Wine's does not, and the request is
  // read off the records.
  ConnectFailure HandshakeFailure(const std::string& why) const;

  SOCKET socket_;
  TlsRequest request_;
  std::wstring target_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  bool negotiated_ = false;
  bool handshaken_ = false;
  std::string outgoing_;
  bool finished_ = false;
  HandshakeState handshake_;
  ServerHandshake serverHandshake_;
  bool renegotiating_ = false;
  bool closeNotified_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string received_;
  // The message's records, and then the close_notify, that the system has not taken yet.
  std::string sending_;
  bool sealed_ = false;
  std::size_t plainSize_ = 0;
  std::size_t sealedSize_ = 0;
  std::size_t told_ = 0;
  // What a read found just before this side ended, for the next read to give.
  struct TakenRead {
    Received read;
    std::string data;
    std::string why;
  };
  std::optional<TakenRead> taken_;
  Wanted::What waitingFor_ = Wanted::What::kReadable;
  StreamFacts facts_;
};

}  // namespace korvane::win32
