#include "monitoring/webconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <string>

#include "monitoring/test_certs.h"
#include "monitoring/webaccess.h"
#include "row_name.h"

namespace {

// A bcrypt hash of "secret" at cost 4, as htpasswd -B writes it.
constexpr const char* kHash = "$2y$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";

TestCerts& certs() {
  static TestCerts c;
  return c;
}

// promtool's verdict on the file, run from another folder, so that paths are the file's own.
bool promtoolAccepts(const std::string& path, std::string& said) {
  QProcess p;
  p.setWorkingDirectory(QStringLiteral("/"));
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(KALORIX_PROMTOOL),
          {QStringLiteral("check"), QStringLiteral("web-config"), QString::fromStdString(path)});
  p.waitForFinished(30000);
  said = p.readAll().toStdString();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

const std::string kTls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";

struct Row {
  const char* name;
  std::string yaml;
  bool accepted;
  // What our message names (empty for an accepted file).
  std::vector<std::string> names;
  // promtool 2.42 judges otherwise: a key its toolkit did not have yet, or a fault it only
  // finds when a client connects.
  bool promtoolDiffers = false;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class WebConfigFile : public testing::TestWithParam<Row> {};

TEST_P(WebConfigFile, VerdictAgreesWithPromtool) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  const Row& row = GetParam();
  const std::string path = certs().write("web.yml", row.yaml);
  std::string error;
  EXPECT_EQ(loadWebAccess(path, error) != nullptr, row.accepted) << error;
  for (const std::string& name : row.names) EXPECT_NE(error.find(name), std::string::npos) << error;
  if (!row.accepted) {
    EXPECT_NE(error.find(path), std::string::npos) << "the file is named: " << error;
  }
  EXPECT_EQ(error.find(kHash), std::string::npos) << "no hash in a message";

  ASSERT_TRUE(QFileInfo(QStringLiteral(KALORIX_PROMTOOL)).isExecutable())
      << "no promtool: scripts/test takes it from Debian's prometheus package into tools/";
  std::string said;
  EXPECT_EQ(promtoolAccepts(path, said), row.accepted != row.promtoolDiffers) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WebConfigFile,
    testing::Values(
        Row{"valid", kTls, true, {}},
        Row{"unknown key", kTls + "  foo: 1\n", false, {"«foo»", "tls_server_config", "строка 4"}},
        Row{"non-bcrypt password",
            "basic_auth_users:\n  alice: secret\n",
            false,
            {"«alice»", "bcrypt", "htpasswd"}},
        Row{"missing certificate",
            "tls_server_config:\n  cert_file: nothere.crt\n  key_file: server.key\n",
            false,
            {"cert_file", "nothere.crt"}},
        Row{"bad client_auth_type",
            kTls + "  client_auth_type: Foo\n",
            false,
            {"client_auth_type", "«Foo»", "RequireAndVerifyClientCert"}},
        Row{"everything at once",
            kTls +
                "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                "  min_version: TLS12\n  max_version: TLS13\n"
                "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, "
                "TLS_AES_128_GCM_SHA256]\n  curve_preferences: [X25519, CurveP256]\n"
                "  prefer_server_cipher_suites: false\n"
                "http_server_config:\n  http2: false\n  headers:\n    X-Frame-Options: deny\n"
                "    Strict-Transport-Security: max-age=31536000\n"
                "basic_auth_users:\n  alice: '" +
                kHash + "'\n  bob: '$2b$" + std::string(kHash + 4) + "'\n",
            true,
            {}},
        Row{"empty file", "", true, {}},
        Row{"users without TLS",
            "basic_auth_users:\n  alice: " + std::string(kHash) + "\n",
            true,
            {}},
        Row{"unknown section", "tls:\n  cert_file: a\n", false, {"«tls»", "tls_server_config"}},
        Row{"key twice", kTls + "  cert_file: server.crt\n", false, {"«cert_file»", "дважды"}},
        Row{"no key_file", "tls_server_config:\n  cert_file: server.crt\n", false, {"key_file"}},
        Row{"key of another certificate",
            "tls_server_config:\n  cert_file: server.crt\n  key_file: stray.key\n",
            false,
            {"stray.key", "server.crt", "не подходит"}},
        Row{"unreadable CA",
            kTls + "  client_auth_type: VerifyClientCertIfGiven\n"
                   "  client_ca_file: none.crt\n",
            false,
            {"client_ca_file", "none.crt"}},
        Row{"CA without client authentication",
            kTls + "  client_ca_file: ca.crt\n",
            false,
            {"client_ca_file", "NoClientCert"}},
        Row{"TLS version unknown",
            kTls + "  min_version: TLS14\n",
            false,
            {"min_version", "«TLS14»", "TLS13"}},
        Row{"cipher suite unknown",
            kTls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n",
            false,
            {"TLS_RSA_WITH_RC4_128_SHA"}},
        Row{"curve unknown", kTls + "  curve_preferences: [P256]\n", false, {"«P256»"}},
        Row{"list where a list belongs not",
            kTls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
            false,
            {"cipher_suites", "списком"}},
        Row{"bool that is a word",
            kTls + "  prefer_server_cipher_suites: maybe\n",
            false,
            {"prefer_server_cipher_suites"}},
        Row{"header not allowed",
            "http_server_config:\n  headers:\n    X-Foo: bar\n",
            false,
            {"«X-Foo»", "X-Frame-Options"}},
        Row{"header value not allowed",
            "http_server_config:\n  headers:\n    X-Frame-Options: DENY\n",
            false,
            {"X-Frame-Options", "«DENY»", "sameorigin"}},
        Row{"bcrypt cost beyond 31",
            "basic_auth_users:\n  alice: '$2y$32$" + std::string(kHash + 7) + "'\n",
            false,
            {"«alice»"}},
        Row{"not YAML", "tls_server_config:\n\tcert_file: a\n", false, {"YAML", "строка 2"}},
        Row{"not a mapping", "- a\n", false, {"словарём"}},
        Row{"allowed SANs, which promtool 2.42 does not know yet",
            kTls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                   "  client_allowed_sans: [scraper]\n",
            true,
            {},
            true},
        Row{"min_version above max_version",
            kTls + "  min_version: TLS13\n  max_version: TLS12\n",
            false,
            {"min_version", "max_version"},
            true},
        Row{"CA file without a certificate",
            kTls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: server.ext\n",
            false,
            {"client_ca_file", "server.ext"},
            true},
        Row{"header value with a line break",
            "http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nX-Evil: 1\"\n",
            false,
            {"Content-Security-Policy"},
            true}),
    ByRowName{});

// Nothing but a regular file is read: a FIFO would hold the start (and the watcher) for good.
TEST(WebConfigFiles, AFifoOrAFolderIsRefusedAtOnce) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  const std::string fifo = certs().path("fifo.key");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  EXPECT_EQ(loadWebAccess(fifo, error), nullptr);
  EXPECT_NE(error.find(fifo), std::string::npos) << error;
  EXPECT_EQ(loadWebAccess(certs().dir(), error), nullptr);
  EXPECT_NE(error.find(certs().dir()), std::string::npos) << error;
  const std::string path = certs().write(
      "fifo.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: fifo.key\n");
  EXPECT_EQ(loadWebAccess(path, error), nullptr);
  EXPECT_NE(error.find("fifo.key"), std::string::npos) << error;
  ::unlink(fifo.c_str());
}

TEST(WebConfigPaths, RelativeToTheFileAbsoluteAsGiven) {
  WebConfig c;
  std::string error;
  ASSERT_TRUE(parseWebConfig(
      "tls_server_config:\n  cert_file: s.crt\n  key_file: /keys/s.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ../ca.crt\n",
      "web.yml", "/etc/kalorix/", c, error))
      << error;
  EXPECT_TRUE(c.tls);
  EXPECT_EQ(c.certFile, "/etc/kalorix/s.crt");
  EXPECT_EQ(c.keyFile, "/keys/s.key");
  EXPECT_EQ(c.clientCaFile, "/etc/kalorix/../ca.crt");
  EXPECT_EQ(c.clientAuth, ClientAuth::RequireAndVerify);
}

TEST(WebConfigPaths, DefaultsAreTls12To13AndNoTlsWithoutCertificates) {
  WebConfig c;
  std::string error;
  ASSERT_TRUE(parseWebConfig("tls_server_config:\n  min_version: TLS13\n", "w", "", c, error));
  EXPECT_FALSE(c.tls);
  ASSERT_TRUE(parseWebConfig(kTls, "w", "", c, error));
  EXPECT_EQ(c.minVersion, TlsVersion::Tls12);
  EXPECT_EQ(c.maxVersion, TlsVersion::Tls13);
  EXPECT_EQ(c.clientAuth, ClientAuth::None);
}

TEST(BcryptCost, FormsTheToolkitTakes) {
  const std::string tail(kHash + 7);  // salt and hash
  EXPECT_EQ(bcryptCost("$2y$04$" + tail), 4);
  EXPECT_EQ(bcryptCost("$2b$10$" + tail), 10);
  EXPECT_EQ(bcryptCost("$2a$31$" + tail), 31);
  EXPECT_EQ(bcryptCost("$2$12$" + tail), 12);
  EXPECT_EQ(bcryptCost("$2y$03$" + tail), -1);
  EXPECT_EQ(bcryptCost("$2y$04$" + tail.substr(1)), 4);  // 59 characters, as "$2$" has
  EXPECT_EQ(bcryptCost("$2y$04$" + tail.substr(2)), -1);
  EXPECT_EQ(bcryptCost("$1$04$" + tail), -1);
  EXPECT_EQ(bcryptCost("$2y$x4$" + tail), -1);
}

}  // namespace
