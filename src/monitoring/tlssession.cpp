#include "monitoring/tlssession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "monitoring/gnutlsapi.h"

namespace {

// Everything here past TlsCredentials::load() works on what it made, so GnuTLS is open.
const GnutlsApi& tls() { return *gnutlsApi(); }

}  // namespace

struct TlsCredentials::Gnutls {
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_priority_t priority = nullptr;
  ~Gnutls() {
    if (priority) tls().priority_deinit(priority);
    if (cred) tls().certificate_free_credentials(cred);
  }
};

struct TlsSession::Gnutls {
  gnutls_session_t session = nullptr;
  ~Gnutls() {
    if (session) tls().deinit(session);
  }
};

namespace {

// Words the library's priority strings use for versions, TLS10 first.
constexpr const char* kVersionWords[] = {"+VERS-TLS1.0", "+VERS-TLS1.1", "+VERS-TLS1.2",
                                         "+VERS-TLS1.3"};

void addOnce(std::string& priority, std::string_view word) {
  const std::string item = ":+" + std::string(word);
  if (priority.find(item + ':') == std::string::npos &&
      !(priority.size() >= item.size() &&
        priority.compare(priority.size() - item.size(), item.size(), item) == 0))
    priority += item;
}

// The library's priority string for the versions, suites and curves the file asks for. The
// library has one list of ciphers for every version: a listed suite's cipher serves TLS 1.3 too,
// and under TLS 1.2 any listed key exchange goes with any listed cipher.
std::string priorityOf(const WebConfig& c) {
  std::string p = "NORMAL:-VERS-ALL";
  for (int v = int(c.minVersion); v <= int(c.maxVersion); ++v)
    p += std::string(":") + kVersionWords[v];
  if (!c.cipherSuites.empty()) {
    p += ":-CIPHER-ALL:-MAC-ALL:-KX-ALL";
    for (const std::string& name : c.cipherSuites) {
      const CipherSuite* s = findCipherSuite(name);
      if (!s) continue;
      addOnce(p, s->cipher);
      addOnce(p, s->mac);
      if (!s->kx.empty()) addOnce(p, s->kx);
    }
  }
  if (!c.curves.empty()) {
    p += ":-GROUP-ALL";
    for (const std::string& name : c.curves) addOnce(p, curveGroup(name));
  }
  if (c.preferServerCipherSuites) p += ":%SERVER_PRECEDENCE";
  return p;
}

// A file read for a key of the configuration, or the message naming both.
bool readFor(const char* key, const std::string& path, gnutls_datum_t& datum, std::string& text,
             std::string& error) {
  if (const int failed = readSmallFile(path, text)) {
    error = std::string("не удалось прочитать ") + key + " " + path + ": " + std::strerror(failed);
    return false;
  }
  datum.data = reinterpret_cast<unsigned char*>(text.data());
  datum.size = static_cast<unsigned>(text.size());
  return true;
}

// The names a certificate is issued to, as the toolkit compares them with
// client_allowed_sans: DNS names, e-mail addresses, IP addresses and URIs.
std::vector<std::string> subjectAltNames(gnutls_x509_crt_t crt) {
  std::vector<std::string> names;
  for (unsigned i = 0;; ++i) {
    char buffer[1024];
    size_t size = sizeof buffer;
    unsigned critical = 0;
    const int type = tls().x509_crt_get_subject_alt_name(crt, i, buffer, &size, &critical);
    if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (type < 0) continue;
    if (type == GNUTLS_SAN_DNSNAME || type == GNUTLS_SAN_RFC822NAME || type == GNUTLS_SAN_URI) {
      names.emplace_back(buffer, size);
    } else if (type == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16)) {
      char ip[INET6_ADDRSTRLEN];
      if (inet_ntop(size == 4 ? AF_INET : AF_INET6, buffer, ip, sizeof ip)) names.emplace_back(ip);
    }
  }
  return names;
}

}  // namespace

// The client's certificate, during the handshake: checked against the CAs where the
// configuration says so, then its names against client_allowed_sans. Non-zero fails the
// handshake.
int verifyClientCertificate(gnutls_session_t session) {
  const auto* found = static_cast<const TlsCredentials*>(tls().session_get_ptr(session));
  if (!found) return -1;
  const TlsCredentials& creds = *found;
  unsigned count = 0;
  const gnutls_datum_t* chain = tls().certificate_get_peers(session, &count);
  if (!chain || count == 0)
    return creds.m_clientAuth == ClientAuth::RequireAny ||
                   creds.m_clientAuth == ClientAuth::RequireAndVerify
               ? -1
               : 0;
  if (creds.m_clientAuth == ClientAuth::VerifyIfGiven ||
      creds.m_clientAuth == ClientAuth::RequireAndVerify) {
    gnutls_typed_vdata_st purpose{};
    purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
    purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
    unsigned status = 0;
    if (tls().certificate_verify_peers(session, &purpose, 1, &status) < 0 || status != 0) return -1;
  }
  if (creds.m_allowedSans.empty()) return 0;
  gnutls_x509_crt_t crt = nullptr;
  if (tls().x509_crt_init(&crt) < 0) return -1;
  int verdict = -1;
  if (tls().x509_crt_import(crt, &chain[0], GNUTLS_X509_FMT_DER) >= 0)
    for (const std::string& name : subjectAltNames(crt))
      if (std::find(creds.m_allowedSans.begin(), creds.m_allowedSans.end(), name) !=
          creds.m_allowedSans.end())
        verdict = 0;
  tls().x509_crt_deinit(crt);
  return verdict;
}

std::shared_ptr<TlsCredentials> TlsCredentials::load(const WebConfig& c, std::string& error) {
  if (gnutlsApi() == nullptr) {
    error = missingWebConfigLibrary();
    return nullptr;
  }
  std::shared_ptr<TlsCredentials> t(new TlsCredentials);
  t->m_g = std::make_unique<Gnutls>();
  t->m_clientAuth = c.clientAuth;
  t->m_allowedSans = c.clientAllowedSans;
  if (tls().certificate_allocate_credentials(&t->m_g->cred) < 0) {
    error = "не хватило памяти для TLS";
    return nullptr;
  }
  std::string certText, keyText;
  gnutls_datum_t cert{}, key{};
  if (!readFor("cert_file", c.certFile, cert, certText, error) ||
      !readFor("key_file", c.keyFile, key, keyText, error))
    return nullptr;
  const int loaded = tls().certificate_set_x509_key_mem2(t->m_g->cred, &cert, &key,
                                                         GNUTLS_X509_FMT_PEM, nullptr, 0);
  // The key's bytes are not left about in memory once the library holds its own copy.
  tls().memset(keyText.data(), 0, keyText.size());
  if (loaded == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
    error = "ключ key_file " + c.keyFile + " не подходит к сертификату cert_file " + c.certFile;
    return nullptr;
  }
  if (loaded < 0) {
    error = "не удалось загрузить сертификат cert_file " + c.certFile + " с ключом key_file " +
            c.keyFile + " (ожидаются файлы PEM): " + tls().strerror(loaded);
    return nullptr;
  }
  const bool verify =
      c.clientAuth == ClientAuth::VerifyIfGiven || c.clientAuth == ClientAuth::RequireAndVerify;
  if (!c.clientCaFile.empty()) {
    std::string caText;
    gnutls_datum_t ca{};
    if (!readFor("client_ca_file", c.clientCaFile, ca, caText, error)) return nullptr;
    if (tls().certificate_set_x509_trust_mem(t->m_g->cred, &ca, GNUTLS_X509_FMT_PEM) <= 0) {
      error = "в client_ca_file " + c.clientCaFile + " нет ни одного сертификата PEM";
      return nullptr;
    }
  } else if (verify) {
    // As a Go server does without client CAs: the system's own.
    tls().certificate_set_x509_system_trust(t->m_g->cred);
  }
  tls().certificate_set_verify_function(t->m_g->cred, verifyClientCertificate);
  const std::string priority = priorityOf(c);
  const char* at = nullptr;
  const int p = tls().priority_init(&t->m_g->priority, priority.c_str(), &at);
  if (p < 0) {
    error = "библиотека TLS не принимает выбранные версии, наборы шифров или кривые: " +
            std::string(tls().strerror(p));
    return nullptr;
  }
  return t;
}

TlsCredentials::~TlsCredentials() = default;

TlsSession::TlsSession(std::shared_ptr<const TlsCredentials> credentials, int fd)
    : m_credentials(std::move(credentials)), m_g(std::make_unique<Gnutls>()) {
  if (tls().init(&m_g->session, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
    m_g->session = nullptr;
    return;
  }
  gnutls_session_t s = m_g->session;
  tls().priority_set(s, m_credentials->m_g->priority);
  tls().credentials_set(s, GNUTLS_CRD_CERTIFICATE, m_credentials->m_g->cred);
  const ClientAuth a = m_credentials->m_clientAuth;
  tls().certificate_server_set_request(
      s, a == ClientAuth::None                                              ? GNUTLS_CERT_IGNORE
         : a == ClientAuth::RequireAny || a == ClientAuth::RequireAndVerify ? GNUTLS_CERT_REQUIRE
                                                                            : GNUTLS_CERT_REQUEST);
  tls().session_set_ptr(s, const_cast<TlsCredentials*>(m_credentials.get()));
  tls().transport_set_int2(s, fd, fd);
  // The server's own deadlines govern; the library waits for nothing.
  tls().handshake_set_timeout(s, 0);
}

TlsSession::~TlsSession() = default;

TlsSession::Io TlsSession::wait(int code) {
  if (code == GNUTLS_E_AGAIN || code == GNUTLS_E_INTERRUPTED)
    return tls().record_get_direction(m_g->session) ? Io::WantWrite : Io::WantRead;
  m_failure = tls().strerror(code);
  return Io::Failed;
}

TlsSession::Io TlsSession::handshake() {
  if (!m_g->session) return Io::Failed;
  if (m_established) return Io::Done;
  for (;;) {
    const int r = tls().handshake(m_g->session);
    if (r == GNUTLS_E_SUCCESS) {
      m_established = true;
      return Io::Done;
    }
    if (r != GNUTLS_E_AGAIN && r != GNUTLS_E_INTERRUPTED && !tls().error_is_fatal(r)) continue;
    return wait(r);
  }
}

TlsSession::Result TlsSession::read(char* buffer, size_t size) {
  if (!m_established) return {0, Io::Failed};
  for (;;) {
    const ssize_t n = tls().record_recv(m_g->session, buffer, size);
    if (n > 0) return {static_cast<size_t>(n), Io::Done};
    if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) return {0, Io::Closed};
    // A renegotiation asked for by the client is not served; the rest of the warnings are
    // passed over.
    if (n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED && n != GNUTLS_E_REHANDSHAKE &&
        !tls().error_is_fatal(static_cast<int>(n)))
      continue;
    return {0, wait(static_cast<int>(n))};
  }
}

bool TlsSession::pending() const {
  return m_established && tls().record_check_pending(m_g->session) > 0;
}

TlsSession::Result TlsSession::write(const char* data, size_t size) {
  if (!m_established) return {0, Io::Failed};
  for (;;) {
    // After a write that could not go, the library holds its record: it is sent again as is.
    const ssize_t n = m_writing > 0 ? tls().record_send(m_g->session, nullptr, 0)
                                    : tls().record_send(m_g->session, data, size);
    if (n >= 0) {
      m_writing = 0;
      return {static_cast<size_t>(n), Io::Done};
    }
    if (n == GNUTLS_E_INTERRUPTED) continue;
    if (n == GNUTLS_E_AGAIN) m_writing = size;
    return {0, wait(static_cast<int>(n))};
  }
}

TlsSession::Io TlsSession::bye() {
  if (!m_established) return Io::Done;
  const int r = tls().bye(m_g->session, GNUTLS_SHUT_WR);
  return r == GNUTLS_E_SUCCESS ? Io::Done : wait(r);
}
