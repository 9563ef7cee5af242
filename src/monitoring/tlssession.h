#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "monitoring/webconfig.h"

struct gnutls_session_int;

// TLS for the endpoint through GnuTLS, on a non-blocking socket: nothing here ever waits.

// The certificate, key, trusted client CAs and priorities of one good reading of the web
// configuration. A connection keeps the credentials it started with, so a new certificate
// serves new connections while the open ones go on with theirs.
class TlsCredentials {
 public:
  // Loads what `config` names (which must have TLS on). On failure nullptr, and `error` gets
  // a Russian message naming the key and file at fault.
  static std::shared_ptr<TlsCredentials> load(const WebConfig& config, std::string& error);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

 private:
  TlsCredentials() = default;
  friend class TlsSession;
  friend int verifyClientCertificate(gnutls_session_int* session);
  struct Gnutls;
  std::unique_ptr<Gnutls> m_g;
  ClientAuth m_clientAuth = ClientAuth::None;
  std::vector<std::string> m_allowedSans;
};

// One server-side session over a connected socket.
class TlsSession {
 public:
  // What a step needs next: it is done, or waits for the socket to be readable or writable;
  // the peer closed; or the session failed and the connection is to be closed.
  enum class Io { Done, WantRead, WantWrite, Closed, Failed };
  struct Result {
    size_t bytes = 0;
    Io io = Io::Done;
  };

  // Nothing is sent before handshake().
  TlsSession(std::shared_ptr<const TlsCredentials> credentials, int fd);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Goes on with the handshake as far as the socket allows.
  Io handshake();
  bool established() const { return m_established; }
  // Decrypted bytes into `buffer`: bytes > 0 with Done, or none and what it waits for.
  Result read(char* buffer, size_t size);
  // Decrypted bytes held back by the library: the socket will not say they are there.
  bool pending() const;
  // Sends up to `size` bytes; a call after WantWrite passes the same bytes again.
  Result write(const char* data, size_t size);
  // Tells the peer this side is done (close_notify), as far as the socket allows.
  Io bye();
  // Why the last step failed, in the library's words (for the tests; never a secret).
  const std::string& failure() const { return m_failure; }

 private:
  Io wait(int code);
  std::shared_ptr<const TlsCredentials> m_credentials;
  struct Gnutls;
  std::unique_ptr<Gnutls> m_g;
  size_t m_writing = 0;  // bytes of a write that wait to go again
  bool m_established = false;
  std::string m_failure;
};
