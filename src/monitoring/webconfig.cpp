#include "monitoring/webconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <ranges>

#include "base/runtimelibrary.h"
#include "base/writeall.h"
#include "monitoring/cryptapi.h"
#include "monitoring/gnutlsapi.h"
#include "monitoring/httprequest.h"
#include "monitoring/yamlapi.h"

namespace {

// Beyond this a file is neither a web configuration nor a certificate.
constexpr size_t kMaxFileBytes = 1 << 20;

constexpr std::array<CipherSuite, 17> kSuites = {{
    {"TLS_AES_128_GCM_SHA256", "", "AES-128-GCM", "AEAD"},
    {"TLS_AES_256_GCM_SHA384", "", "AES-256-GCM", "AEAD"},
    {"TLS_CHACHA20_POLY1305_SHA256", "", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "RSA", "AES-128-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "RSA", "AES-256-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "RSA", "AES-128-GCM", "AEAD"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "RSA", "AES-256-GCM", "AEAD"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurves = {{
    {"CurveP256", "GROUP-SECP256R1"},
    {"CurveP384", "GROUP-SECP384R1"},
    {"CurveP521", "GROUP-SECP521R1"},
    {"X25519", "GROUP-X25519"},
}};

constexpr std::array<std::string_view, 5> kClientAuth = {
    "NoClientCert", "RequestClientCert", "RequireAnyClientCert", "VerifyClientCertIfGiven",
    "RequireAndVerifyClientCert"};

constexpr std::array<std::string_view, 4> kVersions = {"TLS10", "TLS11", "TLS12", "TLS13"};

// The headers a file may set, and the values allowed where only some are.
struct HeaderRule {
  std::string_view name;
  std::array<std::string_view, 2> values;
};
constexpr std::array<HeaderRule, 5> kHeaders = {{
    {"Strict-Transport-Security", {}},
    {"X-Content-Type-Options", {"nosniff", {}}},
    {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-XSS-Protection", {}},
    {"Content-Security-Policy", {}},
}};

template <class List>
std::string joined(const List& names) {
  std::string s;
  for (const auto& n : names) {
    if (std::string_view(n).empty()) continue;
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

struct Fault {
  size_t line;  // 1-based; 0 for the file as a whole
  std::string what;
};

// Walks the first document's nodes as the toolkit's strict reader does: every key known, none
// twice, every value of its key's type.
class Reader {
 public:
  Reader(const YamlApi& yaml, yaml_document_t& doc, const std::string& folder, WebConfig& config)
      : m_yaml(yaml), m_doc(doc), m_folder(folder), m_config(config) {}

  std::optional<Fault> read() {
    yaml_node_t* root = m_yaml.document_get_root_node(&m_doc);
    if (!root || isNull(root)) return std::nullopt;
    if (root->type != YAML_MAPPING_NODE)
      return fault(root,
                   "файл должен быть словарём с ключами tls_server_config, "
                   "http_server_config и basic_auth_users");
    static constexpr std::array<std::string_view, 3> keys = {
        "tls_server_config", "http_server_config", "basic_auth_users"};
    return eachPair(root, keys, "в начале файла",
                    [&](std::string_view key, yaml_node_t* value) -> std::optional<Fault> {
                      if (key == "tls_server_config") return tls(value);
                      if (key == "http_server_config") return http(value);
                      return users(value);
                    });
  }

 private:
  std::optional<Fault> fault(const yaml_node_t* node, std::string what) const {
    return Fault{node->start_mark.line + 1, std::move(what)};
  }

  yaml_node_t* node(int index) const { return m_yaml.document_get_node(&m_doc, index); }

  static std::string_view text(const yaml_node_t* n) {
    return {reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length};
  }

  // An empty value, "~" or "null", not quoted.
  static bool isNull(const yaml_node_t* n) {
    if (n->type != YAML_SCALAR_NODE || n->data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
      return false;
    const std::string_view t = text(n);
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
  }

  // Calls `each` for every pair of a mapping, whose keys must be among `keys` (empty: any)
  // and appear once.
  template <class Keys, class F>
  std::optional<Fault> eachPair(yaml_node_t* map, const Keys& keys, std::string_view where,
                                F&& each) {
    std::vector<std::string> seen;
    for (yaml_node_pair_t* p = map->data.mapping.pairs.start; p < map->data.mapping.pairs.top;
         ++p) {
      yaml_node_t* k = node(p->key);
      yaml_node_t* v = node(p->value);
      if (!k || !v) continue;
      if (k->type != YAML_SCALAR_NODE) return fault(k, "ключ должен быть строкой");
      const std::string key(text(k));
      if (!keys.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
        return fault(k, "неизвестный ключ «" + key + "» " + std::string(where) +
                            " (допустимы: " + joined(keys) + ")");
      if (std::find(seen.begin(), seen.end(), key) != seen.end())
        return fault(k, "ключ «" + key + "» задан дважды");
      seen.push_back(key);
      if (auto f = each(key, v)) return f;
    }
    return std::nullopt;
  }

  std::optional<Fault> wantMap(yaml_node_t* v, std::string_view key) {
    if (v->type == YAML_MAPPING_NODE || isNull(v)) return std::nullopt;
    return fault(v, "значение ключа " + std::string(key) + " должно быть словарём");
  }

  std::optional<Fault> string(yaml_node_t* v, std::string_view key, std::string& out) {
    if (v->type != YAML_SCALAR_NODE)
      return fault(v, "значение ключа " + std::string(key) + " должно быть строкой");
    out = isNull(v) ? std::string() : std::string(text(v));
    return std::nullopt;
  }

  std::optional<Fault> strings(yaml_node_t* v, std::string_view key,
                               std::vector<std::string>& out) {
    out.clear();
    if (isNull(v)) return std::nullopt;
    if (v->type != YAML_SEQUENCE_NODE)
      return fault(v, "значение ключа " + std::string(key) + " должно быть списком");
    for (yaml_node_item_t* i = v->data.sequence.items.start; i < v->data.sequence.items.top; ++i) {
      yaml_node_t* item = node(*i);
      if (!item) continue;
      std::string s;
      if (auto f = string(item, key, s)) return f;
      out.push_back(std::move(s));
    }
    return std::nullopt;
  }

  // YAML 1.1's words for yes and no, unquoted.
  std::optional<Fault> boolean(yaml_node_t* v, std::string_view key, bool& out) {
    static constexpr std::array<std::string_view, 12> yes = {
        "y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON", ""};
    static constexpr std::array<std::string_view, 12> no = {
        "n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF", ""};
    if (v->type == YAML_SCALAR_NODE && v->data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
        !text(v).empty()) {
      if (std::find(yes.begin(), yes.end(), text(v)) != yes.end()) {
        out = true;
        return std::nullopt;
      }
      if (std::find(no.begin(), no.end(), text(v)) != no.end()) {
        out = false;
        return std::nullopt;
      }
    }
    if (isNull(v)) return std::nullopt;
    return fault(v, "значение ключа " + std::string(key) + " должно быть true или false");
  }

  // One of `names`, by its place in the list.
  template <class Names>
  std::optional<Fault> choice(yaml_node_t* v, std::string_view key, const Names& names, int& out) {
    std::string s;
    if (auto f = string(v, key, s)) return f;
    const auto found = std::find(names.begin(), names.end(), s);
    if (found == names.end())
      return fault(v, "у ключа " + std::string(key) + " значение «" + s +
                          "», а допустимы: " + joined(names));
    out = static_cast<int>(found - names.begin());
    return std::nullopt;
  }

  std::string path(const std::string& p) const {
    if (p.empty() || p.front() == '/' || m_folder.empty()) return p;
    return m_folder.back() == '/' ? m_folder + p : m_folder + '/' + p;
  }

  std::optional<Fault> tls(yaml_node_t* map) {
    if (auto f = wantMap(map, "tls_server_config")) return f;
    if (isNull(map)) return std::nullopt;
    static constexpr std::array<std::string_view, 10> keys = {
        "cert_file",           "key_file",
        "client_auth_type",    "client_ca_file",
        "client_allowed_sans", "min_version",
        "max_version",         "cipher_suites",
        "curve_preferences",   "prefer_server_cipher_suites"};
    WebConfig& c = m_config;
    bool authGiven = false;
    const auto f = eachPair(
        map, keys, "в tls_server_config",
        [&](std::string_view key, yaml_node_t* v) -> std::optional<Fault> {
          int n = 0;
          if (key == "cert_file") return string(v, key, c.certFile);
          if (key == "key_file") return string(v, key, c.keyFile);
          if (key == "client_ca_file") return string(v, key, c.clientCaFile);
          if (key == "client_allowed_sans") return strings(v, key, c.clientAllowedSans);
          if (key == "prefer_server_cipher_suites")
            return boolean(v, key, c.preferServerCipherSuites);
          if (key == "client_auth_type") {
            // An empty value is NoClientCert, and asks for no TLS by itself.
            std::string s;
            if (auto r = string(v, key, s); r || s.empty()) return r;
            authGiven = true;
            auto r = choice(v, key, kClientAuth, n);
            c.clientAuth = static_cast<ClientAuth>(n);
            return r;
          }
          if (key == "min_version" || key == "max_version") {
            auto r = choice(v, key, kVersions, n);
            (key == "min_version" ? c.minVersion : c.maxVersion) = static_cast<TlsVersion>(n);
            return r;
          }
          if (key == "cipher_suites") {
            if (auto r = strings(v, key, c.cipherSuites)) return r;
            for (const std::string& s : c.cipherSuites)
              if (!findCipherSuite(s))
                return fault(v, "неизвестный набор шифров «" + s + "» в cipher_suites");
            return std::nullopt;
          }
          if (auto r = strings(v, key, c.curves)) return r;
          for (const std::string& s : c.curves)
            if (curveGroup(s).empty())
              return fault(v, "неизвестная кривая «" + s + "» в curve_preferences (допустимы: " +
                                  joined(kCurves | std::views::keys) + ")");
          return std::nullopt;
        });
    if (f) return f;
    c.tls = !c.certFile.empty() || !c.keyFile.empty() || !c.clientCaFile.empty() || authGiven;
    if (!c.tls) return std::nullopt;
    if (c.certFile.empty()) return fault(map, "в tls_server_config не задан cert_file");
    if (c.keyFile.empty()) return fault(map, "в tls_server_config не задан key_file");
    if (!c.clientCaFile.empty() && c.clientAuth == ClientAuth::None)
      return fault(map,
                   "задан client_ca_file, но client_auth_type не просит сертификатов клиентов "
                   "(NoClientCert)");
    if (c.minVersion > c.maxVersion)
      return fault(map, "min_version " + std::string(kVersions[size_t(c.minVersion)]) +
                            " выше max_version " + std::string(kVersions[size_t(c.maxVersion)]));
    c.certFile = path(c.certFile);
    c.keyFile = path(c.keyFile);
    c.clientCaFile = path(c.clientCaFile);
    return std::nullopt;
  }

  std::optional<Fault> http(yaml_node_t* map) {
    if (auto f = wantMap(map, "http_server_config")) return f;
    if (isNull(map)) return std::nullopt;
    static constexpr std::array<std::string_view, 2> keys = {"headers", "http2"};
    return eachPair(map, keys, "в http_server_config",
                    [&](std::string_view key, yaml_node_t* v) -> std::optional<Fault> {
                      bool http2 = true;  // HTTP/1.1 is all this server speaks
                      if (key == "http2") return boolean(v, key, http2);
                      return headers(v);
                    });
  }

  std::optional<Fault> headers(yaml_node_t* map) {
    if (auto f = wantMap(map, "headers")) return f;
    if (isNull(map)) return std::nullopt;
    const std::array<std::string_view, 0> any{};
    return eachPair(
        map, any, {}, [&](std::string_view key, yaml_node_t* v) -> std::optional<Fault> {
          const auto rule = std::find_if(kHeaders.begin(), kHeaders.end(),
                                         [&](const HeaderRule& r) { return r.name == key; });
          if (rule == kHeaders.end())
            return fault(v, "заголовок «" + std::string(key) + "» задать нельзя (можно: " +
                                joined(kHeaders | std::views::transform(&HeaderRule::name)) + ")");
          std::string value;
          if (auto f = string(v, key, value)) return f;
          if (!rule->values[0].empty() &&
              std::find(rule->values.begin(), rule->values.end(), value) == rule->values.end())
            return fault(v, "у заголовка " + std::string(key) + " значение «" + value +
                                "», а допустимы: " + joined(rule->values));
          // A line break would start a header of the file's own making.
          if (!std::all_of(value.begin(), value.end(), isFieldValueChar))
            return fault(v, "в значении заголовка " + std::string(key) + " управляющий символ");
          m_config.headers.emplace_back(key, std::move(value));
          return std::nullopt;
        });
  }

  std::optional<Fault> users(yaml_node_t* map) {
    if (auto f = wantMap(map, "basic_auth_users")) return f;
    if (isNull(map)) return std::nullopt;
    const std::array<std::string_view, 0> any{};
    auto f =
        eachPair(map, any, {}, [&](std::string_view user, yaml_node_t* v) -> std::optional<Fault> {
          std::string hash;
          if (auto r = string(v, "пользователя " + std::string(user), hash)) return r;
          // The hash is not shown: it is as good as the password to a guesser.
          const int cost = bcryptCost(hash);
          if (cost < 0)
            return fault(v, "пароль пользователя «" + std::string(user) +
                                "» задан не хешем bcrypt (его даёт "
                                "htpasswd -nBC 10 " +
                                std::string(user) + ")");
          m_config.users.emplace_back(user, std::move(hash));
          return std::nullopt;
        });
    std::sort(m_config.users.begin(), m_config.users.end());
    return f;
  }

  const YamlApi& m_yaml;
  yaml_document_t& m_doc;
  const std::string& m_folder;
  WebConfig& m_config;
};

std::string lineOf(const std::string& name, size_t line) {
  return line == 0 ? name + ": " : name + ", строка " + std::to_string(line) + ": ";
}

}  // namespace

const CipherSuite* findCipherSuite(std::string_view name) {
  const auto found = std::find_if(kSuites.begin(), kSuites.end(),
                                  [&](const CipherSuite& s) { return s.name == name; });
  return found == kSuites.end() ? nullptr : &*found;
}

std::string_view curveGroup(std::string_view name) {
  for (const auto& [n, group] : kCurves)
    if (n == name) return group;
  return {};
}

int bcryptCost(std::string_view hash) {
  // "$2" with an optional letter, then "$NN$", then salt and hash; the toolkit checks no more.
  if (hash.size() < 59 || hash[0] != '$' || hash[1] != '2') return -1;
  size_t at = 2;
  if (hash[at] != '$') ++at;
  if (hash[at] != '$') return -1;
  const char a = hash[at + 1], b = hash[at + 2];
  if (a < '0' || a > '9' || b < '0' || b > '9' || hash[at + 3] != '$') return -1;
  const int cost = (a - '0') * 10 + (b - '0');
  return cost >= 4 && cost <= 31 ? cost : -1;
}

std::string missingWebConfigLibrary() {
  const char* const option = "--web-config";
  if (yamlApi() == nullptr) return missingLibraryMessage(option, "libyaml-0.so.2", "libyaml-0-2");
  if (gnutlsApi() == nullptr)
    return missingLibraryMessage(option, "libgnutls.so.30", "libgnutls30");
  if (cryptApi() == nullptr) return missingLibraryMessage(option, "libcrypt.so.1", "libcrypt1");
  return {};
}

bool parseWebConfig(std::string_view text, const std::string& name, const std::string& folder,
                    WebConfig& config, std::string& error) {
  config = WebConfig{};
  const YamlApi* yaml = yamlApi();
  if (yaml == nullptr) {
    error = lineOf(name, 0) + missingWebConfigLibrary();
    return false;
  }
  yaml_parser_t parser;
  if (!yaml->parser_initialize(&parser)) {
    error = lineOf(name, 0) + "не хватило памяти";
    return false;
  }
  yaml->parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
  yaml_document_t doc;
  const bool loaded = yaml->parser_load(&parser, &doc);
  if (!loaded) {
    error = lineOf(name, parser.problem_mark.line + 1) + "не читается как YAML (" +
            (parser.problem ? parser.problem : "ошибка разбора") + ")";
    yaml->parser_delete(&parser);
    return false;
  }
  std::optional<Fault> f = Reader(*yaml, doc, folder, config).read();
  yaml->document_delete(&doc);
  yaml->parser_delete(&parser);
  if (!f) return true;
  error = lineOf(name, f->line) + f->what;
  return false;
}

int readSmallFile(const std::string& path, std::string& text) {
  text.clear();
  // Without O_NONBLOCK a FIFO named in the file would hold the start, or the watcher, for good.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int failed = ::fstat(fd, &st) != 0                            ? errno
               : S_ISDIR(st.st_mode)                            ? EISDIR
               : !S_ISREG(st.st_mode)                           ? EINVAL
               : st.st_size > static_cast<off_t>(kMaxFileBytes) ? EFBIG
                                                                : 0;
  if (failed == 0) failed = readRest(fd, text);
  if (failed == 0 && text.size() > kMaxFileBytes) failed = EFBIG;
  ::close(fd);
  return failed;
}

bool readWebConfig(const std::string& path, WebConfig& config, std::string& error) {
  std::string text;
  if (const int failed = readSmallFile(path, text)) {
    error = "не удалось прочитать файл веб-настроек " + path + ": " + std::strerror(failed);
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return parseWebConfig(text, path, folder, config, error);
}
