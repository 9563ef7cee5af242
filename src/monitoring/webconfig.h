#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The endpoint's web configuration file, in the format every Prometheus exporter reads
// (--web.config.file): TLS, client certificates, extra answer headers and passwords. Only the
// file's words are read here; the certificates are loaded by the TLS credentials.

// Who must show a certificate, and whether it is checked against client_ca_file.
enum class ClientAuth {
  None,              // NoClientCert
  Request,           // RequestClientCert: asked for, not checked
  RequireAny,        // RequireAnyClientCert: required, not checked
  VerifyIfGiven,     // VerifyClientCertIfGiven
  RequireAndVerify,  // RequireAndVerifyClientCert
};

// TLS versions by their minor number: TLS10 is 0, TLS13 is 3.
enum class TlsVersion { Tls10 = 0, Tls11, Tls12, Tls13 };

struct WebConfig {
  // tls_server_config: TLS is on once any of its certificate keys is given. Paths are resolved
  // against the file's own folder.
  bool tls = false;
  std::string certFile;
  std::string keyFile;
  std::string clientCaFile;
  ClientAuth clientAuth = ClientAuth::None;
  std::vector<std::string> clientAllowedSans;
  TlsVersion minVersion = TlsVersion::Tls12;
  TlsVersion maxVersion = TlsVersion::Tls13;
  // Suite and curve names as the file spells them, known ones only; empty: the library's own.
  std::vector<std::string> cipherSuites;
  std::vector<std::string> curves;
  bool preferServerCipherSuites = true;
  // http_server_config.headers: written on every answer.
  std::vector<std::pair<std::string, std::string>> headers;
  // basic_auth_users: user and bcrypt hash, sorted by user. Empty: no password asked.
  std::vector<std::pair<std::string, std::string>> users;
};

// Opens the libraries the file's reading and what it asks for need (libyaml, GnuTLS, libcrypt):
// empty, or a Russian message naming the first that cannot be had and its Debian package.
std::string missingWebConfigLibrary();

// Reads and checks the file. On failure false, and `error` gets a Russian message that names
// the file, the line and the key or value at fault.
bool readWebConfig(const std::string& path, WebConfig& config, std::string& error);

// The same for a file's text, named `name` in messages; relative paths are taken against
// `folder`.
bool parseWebConfig(std::string_view text, const std::string& name, const std::string& folder,
                    WebConfig& config, std::string& error);

// Reads a file of at most a megabyte into `text`: 0, or the system's error number.
int readSmallFile(const std::string& path, std::string& text);

// A hash in bcrypt's form as the toolkit takes it ("$2" and a letter or none, a cost of 4 to
// 31, at least 59 characters): its cost, or -1.
int bcryptCost(std::string_view hash);

// A cipher suite the file may name (those a Go server offers) in GnuTLS's words. A TLS 1.3
// suite has no key exchange: its ciphers are the protocol's own.
struct CipherSuite {
  std::string_view name;
  std::string_view kx;  // empty for TLS 1.3
  std::string_view cipher;
  std::string_view mac;
};
const CipherSuite* findCipherSuite(std::string_view name);

// A curve the file may name, and its GnuTLS group.
std::string_view curveGroup(std::string_view name);
