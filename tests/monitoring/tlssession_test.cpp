/*
 * Steps the server side of a TLS session and a GnuTLS client in one thread, over the two
 * non-blocking ends of a socket pair. A test builds a configuration from generated certificates,
 * loads it into credentials and gives these to a session on one end; the client takes the other,
 * and shake alternates their handshakes. The outcome is judged from outside: bytes carried, or a
 * handshake accepted or refused for a given certificate, version, cipher or curve.
 */
#include "monitoring/tlssession.h"

#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "monitoring/test_certs.h"
#include "monitoring/webaccess.h"
#include "row_name.h"

namespace {

// Made at the first call, so openssl runs once for the tests here and the folder lives until the
// process ends. A failure does not stop the caller: the tests look at ok first.
TestCerts& certs() {
  static TestCerts c;
  return c;
}

WebConfig serverConfig(const std::string& cert = "server") {
  WebConfig c;
  c.tls = true;
  c.certFile = certs().path(cert + ".crt");
  c.keyFile = certs().path(cert + ".key");
  return c;
}

// A GnuTLS client on one end of a socket pair, as Prometheus or curl would be: it trusts the
// test CA, and shows a certificate when given one.
class Client {
 public:
  explicit Client(int fd, const std::string& cert = {}, const char* priority = "NORMAL") {
    gnutls_certificate_allocate_credentials(&m_cred);
    gnutls_certificate_set_x509_trust_file(m_cred, certs().path("ca.crt").c_str(),
                                           GNUTLS_X509_FMT_PEM);
    if (!cert.empty())
      gnutls_certificate_set_x509_key_file(m_cred, certs().path(cert + ".crt").c_str(),
                                           certs().path(cert + ".key").c_str(),
                                           GNUTLS_X509_FMT_PEM);
    gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    gnutls_priority_set_direct(m_session, priority, nullptr);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_cred);
    gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, "localhost", 9);
    gnutls_session_set_verify_cert(m_session, "localhost", 0);
    // The descriptor is borrowed: Pair closes it.
    gnutls_transport_set_int(m_session, fd);
  }
  ~Client() {
    // The session refers to the credentials without owning them, so it goes first.
    gnutls_deinit(m_session);
    gnutls_certificate_free_credentials(m_cred);
  }
  // 1 done, 0 not yet, -1 failed.
  int handshake() {
    // shake may call again while the server is still finishing; another gnutls_handshake would
    // then start a new one under TLS 1.2.
    if (m_done) return 1;
    const int r = gnutls_handshake(m_session);
    if (r == GNUTLS_E_SUCCESS) return m_done = true, 1;
    // Errors that are not fatal, such as a warning alert, count as not yet, so the next round
    // tries again.
    return r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED || !gnutls_error_is_fatal(r) ? 0 : -1;
  }
  ssize_t send(const std::string& s) { return gnutls_record_send(m_session, s.data(), s.size()); }
  // Takes what has arrived and does not wait. An empty socket, the end of the stream and an error
  // end the loop alike, so the result does not tell which it was.
  std::string receive() {
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = gnutls_record_recv(m_session, buffer, sizeof buffer)) > 0) got.append(buffer, n);
    return got;
  }
  // The server's certificate as the client saw it.
  std::string peer() const {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(m_session, &count);
    return chain && count ? std::string(reinterpret_cast<char*>(chain[0].data), chain[0].size)
                          : std::string();
  }

 private:
  gnutls_certificate_credentials_t m_cred = nullptr;
  gnutls_session_t m_session = nullptr;
  bool m_done = false;
};

// Both ends of a connection, non-blocking.
struct Pair {
  // Tests declare the pair before the session and the client, so the sockets are closed after both
  // are gone.
  int server = -1, client = -1;
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    server = fds[0];
    client = fds[1];
  }
  ~Pair() {
    ::close(server);
    ::close(client);
  }
};

// Steps both sides until the handshake is done or one side gives up.
bool shake(TlsSession& server, Client& client) {
  // A bound on the rounds turns two sides waiting for each other into a failure rather than a
  // hang.
  for (int i = 0; i < 200; ++i) {
    const TlsSession::Io s = server.handshake();
    const int c = client.handshake();
    if (s == TlsSession::Io::Failed || c < 0) return false;
    // Both must be done: under TLS 1.3 a client finishes before the server has judged its
    // certificate, so its success alone proves nothing.
    if (s == TlsSession::Io::Done && c == 1) return true;
  }
  return false;
}

std::shared_ptr<const TlsCredentials> load(const WebConfig& c) {
  std::string error;
  auto t = TlsCredentials::load(c, error);
  EXPECT_TRUE(t) << error;
  return t;
}

TEST(TlsSession, CarriesBytesBothWaysAndSaysWhatItWaitsFor) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  Pair p;
  TlsSession server(load(serverConfig()), p.server);
  Client client(p.client);
  // Smaller than the message on purpose: its 12 bytes take three reads, and after the first one 8
  // are left that poll on the socket would not report.
  char buffer[4];
  ASSERT_TRUE(shake(server, client));
  EXPECT_EQ(server.read(buffer, sizeof buffer).io, TlsSession::Io::WantRead);

  // One record, read four bytes at a time: the rest waits in the library, not the socket.
  ASSERT_EQ(client.send("GET /metrics"), 12);
  std::string got;
  auto r = server.read(buffer, sizeof buffer);
  ASSERT_EQ(r.io, TlsSession::Io::Done);
  got.append(buffer, r.bytes);
  EXPECT_TRUE(server.pending());
  while (server.pending()) {
    r = server.read(buffer, sizeof buffer);
    got.append(buffer, r.bytes);
  }
  EXPECT_EQ(got, "GET /metrics");

  // An answer larger than the socket takes: written until the socket is full, then on as the
  // client reads, intact.
  std::string answer(1 << 22, '\0');
  // The pattern repeats after 23 bytes, which does not divide a power of two: a lost piece of
  // 16384 bytes shifts the rest by 8 letters and shows in the comparison.
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>('a' + i % 23);
  size_t sent = 0;
  bool waited = false;
  std::string received;
  for (int i = 0; i < 100000 && received.size() < answer.size(); ++i) {
    if (sent < answer.size()) {
      const auto w = server.write(answer.data() + sent, answer.size() - sent);
      ASSERT_NE(w.io, TlsSession::Io::Failed) << server.failure();
      waited = waited || w.io == TlsSession::Io::WantWrite;
      sent += w.bytes;
    }
    // The client holds back until the socket has been full once; reading from the start could keep
    // WantWrite from ever coming up.
    if (waited) received += client.receive();
  }
  EXPECT_TRUE(waited);
  EXPECT_EQ(received.size(), answer.size());
  EXPECT_TRUE(received == answer);

  // The client leaves with close_notify.
  EXPECT_EQ(server.bye(), TlsSession::Io::Done);
  ::shutdown(p.client, SHUT_WR);
  EXPECT_EQ(server.read(buffer, sizeof buffer).io, TlsSession::Io::Closed);
}

struct AuthRow {
  const char* name;
  ClientAuth auth;
  std::string clientCert;  // empty: shows none
  bool handshakes;
  std::vector<std::string> allowedSans = {};
};

void PrintTo(const AuthRow& row, std::ostream* os) { *os << row.name; }

class ClientCertificate : public testing::TestWithParam<AuthRow> {};

TEST_P(ClientCertificate, IsAskedForCheckedAndNamed) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  const AuthRow& row = GetParam();
  WebConfig c = serverConfig();
  c.clientAuth = row.auth;
  c.clientCaFile = certs().path("ca.crt");
  c.clientAllowedSans = row.allowedSans;
  Pair p;
  TlsSession server(load(c), p.server);
  Client client(p.client, row.clientCert);
  EXPECT_EQ(shake(server, client), row.handshakes) << server.failure();
}

// The stranger's CA bears the trusted one's name, so the client does offer that certificate and
// the server has to refuse it by its signature. The server's own certificate comes from the right
// CA but is issued for serverAuth, so it fails as a client's. Of the allowed names one match is
// enough: "other" fits nothing, "scraper" does.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClientCertificate,
    testing::Values(
        AuthRow{"none asked, none shown", ClientAuth::None, "", true},
        AuthRow{"required and verified, none shown", ClientAuth::RequireAndVerify, "", false},
        AuthRow{"required and verified, the CA's", ClientAuth::RequireAndVerify, "client", true},
        AuthRow{"required and verified, another CA's", ClientAuth::RequireAndVerify, "stranger",
                false},
        AuthRow{"required and verified, a server's", ClientAuth::RequireAndVerify, "server", false},
        AuthRow{"verified if given, none shown", ClientAuth::VerifyIfGiven, "", true},
        AuthRow{"verified if given, another CA's", ClientAuth::VerifyIfGiven, "stranger", false},
        AuthRow{"any required, none shown", ClientAuth::RequireAny, "", false},
        AuthRow{"any required, another CA's", ClientAuth::RequireAny, "stranger", true},
        AuthRow{"requested, another CA's", ClientAuth::Request, "stranger", true},
        AuthRow{"allowed name, its DNS name",
                ClientAuth::RequireAndVerify,
                "client",
                true,
                {"other", "scraper"}},
        AuthRow{"allowed name, its e-mail",
                ClientAuth::RequireAndVerify,
                "client",
                true,
                {"scraper@example.org"}},
        AuthRow{"allowed name, not its",
                ClientAuth::RequireAndVerify,
                "plain-client",
                false,
                {"scraper"}}),
    ByRowName{});

TEST(TlsSession, VersionsBelowTheMinimumAreRefused) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  const auto attempt = [](TlsVersion min, const char* clientPriority) {
    WebConfig c = serverConfig();
    c.minVersion = min;
    Pair p;
    TlsSession server(load(c), p.server);
    Client client(p.client, {}, clientPriority);
    return shake(server, client);
  };
  // Removing all versions and adding one back pins what the client offers; the accepted case shows
  // that the refusals below come from the version.
  EXPECT_TRUE(attempt(TlsVersion::Tls12, "NORMAL:-VERS-ALL:+VERS-TLS1.2"));
  EXPECT_FALSE(attempt(TlsVersion::Tls12, "NORMAL:-VERS-ALL:+VERS-TLS1.1:+VERS-TLS1.0"));
  EXPECT_FALSE(attempt(TlsVersion::Tls13, "NORMAL:-VERS-ALL:+VERS-TLS1.2"));
}

TEST(TlsSession, SuitesAndCurvesNarrowWhatIsOffered) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  const auto attempt = [](const char* clientPriority) {
    WebConfig c = serverConfig();
    c.cipherSuites = {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"};
    c.curves = {"CurveP384"};
    Pair p;
    TlsSession server(load(c), p.server);
    Client client(p.client, {}, clientPriority);
    return shake(server, client);
  };
  EXPECT_TRUE(attempt("NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM"));
  EXPECT_FALSE(attempt("NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM"));
  // The cipher fits here, so the curve alone is the ground for refusal: the client offers P-256
  // and the server P-384.
  EXPECT_FALSE(attempt("NORMAL:-VERS-ALL:+VERS-TLS1.2:-GROUP-ALL:+GROUP-SECP256R1"));
  // The suite's name is one of TLS 1.2, yet its cipher limits TLS 1.3 too: AES-256 passes and
  // AES-128 does not.
  EXPECT_TRUE(attempt(
      "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:-GROUP-ALL:+GROUP-SECP384R1"));
  EXPECT_FALSE(attempt("NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM"));
}

TEST(TlsSession, NewCredentialsServeNewConnectionsOpenOnesKeepTheirs) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  Pair first, second;
  auto before = load(serverConfig("server"));
  TlsSession old(before, first.server);
  Client oldClient(first.client);
  ASSERT_TRUE(shake(old, oldClient));
  before.reset();  // the reading it came from is gone; the session holds its own

  TlsSession fresh(load(serverConfig("server2")), second.server);
  Client freshClient(second.client);
  ASSERT_TRUE(shake(fresh, freshClient));
  // Both certificates have the same host names and CA, so either would pass the handshake; their
  // bytes tell which one was served.
  EXPECT_NE(oldClient.peer(), freshClient.peer());

  ASSERT_EQ(old.write("still here", 10).bytes, 10u);
  EXPECT_EQ(oldClient.receive(), "still here");
}

}  // namespace
