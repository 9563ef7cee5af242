#pragma once

#include <gnutls/gnutls.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitoring/http_churn.h"

// A blocking HTTPS client, as Prometheus or curl would be to the endpoint, from the loopback
// address `from`: it trusts `caFile` and shows a client certificate when given one.
class TlsClient {
 public:
  TlsClient(uint16_t port, const std::string& caFile, const char* from = "127.0.0.1",
            const std::string& certFile = {}, const std::string& keyFile = {},
            int timeoutSeconds = 5) {
    m_fd = loopbackConnect(port, from, timeoutSeconds * 1000);
    if (m_fd < 0) {
      failure = "no connection";
      return;
    }
    gnutls_certificate_allocate_credentials(&m_cred);
    gnutls_certificate_set_x509_trust_file(m_cred, caFile.c_str(), GNUTLS_X509_FMT_PEM);
    if (!certFile.empty())
      gnutls_certificate_set_x509_key_file(m_cred, certFile.c_str(), keyFile.c_str(),
                                           GNUTLS_X509_FMT_PEM);
    gnutls_init(&m_session, GNUTLS_CLIENT);
    gnutls_set_default_priority(m_session);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_cred);
    gnutls_session_set_verify_cert(m_session, "127.0.0.1", 0);
    gnutls_transport_set_int(m_session, m_fd);
    int r;
    do r = gnutls_handshake(m_session);
    while (r < 0 && !gnutls_error_is_fatal(r) && r != GNUTLS_E_AGAIN);
    if (r < 0) {
      failure = gnutls_strerror(r);
      return;
    }
    m_ok = true;
  }
  ~TlsClient() {
    if (m_session) gnutls_deinit(m_session);
    if (m_cred) gnutls_certificate_free_credentials(m_cred);
    if (m_fd >= 0) ::close(m_fd);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool ok() const { return m_ok; }
  std::string failure;

  // Sends `request` and reads one whole answer (its head and as much body as Content-Length
  // says); empty when none came.
  std::string exchange(const std::string& request) {
    if (!m_ok) return {};
    if (gnutls_record_send(m_session, request.data(), request.size()) !=
        static_cast<ssize_t>(request.size()))
      return {};
    std::string in;
    char buffer[16384];
    size_t headEnd = std::string::npos, length = 0;
    for (;;) {
      const ssize_t n = gnutls_record_recv(m_session, buffer, sizeof buffer);
      if (n <= 0) return headEnd == std::string::npos ? std::string() : in;
      in.append(buffer, static_cast<size_t>(n));
      if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        length = at < headEnd ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
      }
      if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) return in;
    }
  }

  // A GET of `path`, with "Authorization: Basic" when `basic` (base64 of user:password) is
  // given.
  std::string get(const std::string& path, const std::string& basic = {}) {
    return exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    (basic.empty() ? std::string() : "Authorization: Basic " + basic + "\r\n") +
                    "\r\n");
  }

 private:
  int m_fd = -1;
  gnutls_certificate_credentials_t m_cred = nullptr;
  gnutls_session_t m_session = nullptr;
  bool m_ok = false;
};
