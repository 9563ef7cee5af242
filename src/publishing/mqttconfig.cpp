/*
 * Turns a small key=value text file into an MqttConfig, or into a Russian message about the first
 * problem met. The file is opened, vetted and read whole, then walked line by line, with each
 * value checked before it is stored. Rules that tie keys together wait until the last line, since
 * keys may come in any order. User names and prefixes are checked by libmosquitto, so they are
 * refused when it cannot be opened.
 */
#include "publishing/mqttconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/writeall.h"
#include "publishing/mosquittoapi.h"

namespace fs = std::filesystem;

namespace {

// More than any such file needs; a larger one is no settings file.
constexpr off_t kMaxBytes = 64 * 1024;
constexpr double kMaxIntervalSeconds = 86400;

// The order matters: seenAt in readMqttConfig runs parallel to this list, and its closing checks
// use the positions 1 (password), 3 (cert_file) and 4 (key_file).
constexpr std::array<std::string_view, 8> kKeys = {"user",     "password", "ca_file",  "cert_file",
                                                   "key_file", "prefix",   "interval", "retain"};

std::string reason(int error) { return std::system_category().message(error); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return goes too, so files with CRLF line ends read the same.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// As the broker takes a topic or a user name: UTF-8 without NUL, control characters or
// non-characters.
bool validUtf8(std::string_view s) {
  const MosquittoApi* mq = mosquittoApi();
  // 65535 bytes is the most an MQTT string can hold, its length being sent in two bytes.
  return mq != nullptr && s.size() <= 65535 &&
         mq->validate_utf8(s.data(), static_cast<int>(s.size())) == MOSQ_ERR_SUCCESS;
}

// Seconds: digits with an optional point and digits ("1", "0.5"), above 0 and up to a day.
std::optional<double> parseSeconds(std::string_view v) {
  const size_t point = v.find('.');
  const std::string_view whole = v.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : v.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
  // from_chars alone would also take "-1", "1e3" or "inf". A second point is caught here as well:
  // "1.2.3" leaves "2.3" as the fraction.
  for (std::string_view part : {whole, fraction})
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  // "0.0" has the right form and is refused only here.
  if (!(value > 0) || value > kMaxIntervalSeconds) return std::nullopt;
  return value;
}

// Topic levels of the publisher's own: no wildcards or NUL, no empty level, not one of the
// broker's $ topics.
bool validPrefix(std::string_view p) {
  // The test for empty comes first because front() and back() need a character.
  if (p.empty() || p.size() > 1024 || p.front() == '$' || !validUtf8(p)) return false;
  if (p.front() == '/' || p.back() == '/' || p.find("//") != std::string_view::npos) return false;
  return p.find_first_of("+#") == std::string_view::npos;
}

// 0 or the errno of opening `file` for reading; a folder or a FIFO is no file.
int checkReadable(const fs::path& file, bool* folder) {
  // Without O_NONBLOCK, opening a FIFO would wait until something opened it for writing.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  // The errno is taken before close() can change it. A folder gives EINVAL like other non-regular
  // files and is told apart by the flag, which a failed open leaves untouched, so the caller sets
  // it beforehand.
  const int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  *folder = S_ISDIR(st.st_mode);
  close(fd);
  return error;
}

}  // namespace

std::variant<MqttConfig, std::string> readMqttConfig(const fs::path& file, bool tls) {
  const std::string shown = file.string();
  const std::string cannotOpen = "Не удаётся открыть файл настроек MQTT " + shown + ": ";
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannotOpen + reason(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return cannotOpen + reason(error);
  }
  // Checked on the open descriptor and before reading, so a device or a huge file is never read
  // in. Exactly 65536 bytes still pass.
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxBytes) {
    close(fd);
    if (S_ISDIR(st.st_mode)) return cannotOpen + "это папка, а не файл";
    if (!S_ISREG(st.st_mode)) return cannotOpen + "это не обычный файл";
    return cannotOpen + "в нём больше 64 КиБ, это не файл настроек";
  }
  std::string text;
  const int error = readRest(fd, text);
  close(fd);
  if (error != 0) return cannotOpen + reason(error);

  MqttConfig config;
  // The line where each key was seen; 0 means not yet, as lines count from 1.
  std::array<int, kKeys.size()> seenAt{};
  std::string_view rest = text;
  // A UTF-8 byte order mark would otherwise become part of the first key.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  for (int line = 1; !rest.empty(); ++line) {
    const size_t end = rest.find('\n');
    const std::string_view raw = trimmed(rest.substr(0, end));
    // A last line without a newline empties the rest and ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const auto at = [&](const std::string& what) {
      return "Файл настроек MQTT " + shown + ", строка " + std::to_string(line) + ": " + what;
    };
    if (raw.empty() || raw.front() == '#' || raw.front() == ';') continue;
    // Section headings are skipped, not interpreted: keys mean the same under any of them.
    if (raw.front() == '[' && raw.back() == ']') continue;
    // The first "=" splits the line, so "password = a=b" gives the value "a=b".
    const size_t eq = raw.find('=');
    // The line is not repeated: it may be a password without its key.
    if (eq == std::string_view::npos) return at("нет знака «=» (нужно ключ=значение)");
    const std::string_view key = trimmed(raw.substr(0, eq));
    std::string_view v = trimmed(raw.substr(eq + 1));
    // One pair of quotes is taken off after trimming, which lets a value keep spaces at its ends.
    // There are no escapes, and a single quote mark stays.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    size_t k = 0;
    while (k < kKeys.size() && kKeys[k] != key) ++k;
    if (k == kKeys.size())
      return at("неизвестный ключ «" + std::string(key) +
                "» (известны: user, password, ca_file, cert_file, key_file, prefix, interval, "
                "retain)");
    if (seenAt[k] != 0)
      return at("ключ " + std::string(key) + " уже задан в строке " + std::to_string(seenAt[k]));
    seenAt[k] = line;
    const std::string shownValue = "«" + std::string(v) + "»";
    if (key == "user" || key == "password") {
      // The client hands the password over as a C string, which a NUL inside would cut short.
      if (key == "user" ? !validUtf8(v) : v.find('\0') != std::string_view::npos)
        return at(std::string(key) + ": недопустимые знаки (нужен текст UTF-8 без управляющих)");
      (key == "user" ? config.user : config.password) = std::string(v);
    } else if (key == "prefix") {
      if (!validPrefix(v))
        return at("prefix: " + shownValue +
                  " — нужны уровни темы без +, # и пустых уровней, не с $ и не с / по краям");
      config.prefix = std::string(v);
    } else if (key == "interval") {
      const std::optional<double> seconds = parseSeconds(v);
      if (!seconds)
        return at("interval: " + shownValue +
                  " — нужно число секунд больше 0 и не больше 86400, дробное с точкой (0.5)");
      config.interval = std::chrono::duration<double>(*seconds);
    } else if (key == "retain") {
      if (v != "0" && v != "1") return at("retain: " + shownValue + " — нужно 0 или 1");
      config.retain = v == "1";
    } else {
      fs::path& target = key == "ca_file"     ? config.caFile
                         : key == "cert_file" ? config.certFile
                                              : config.keyFile;
      if (v.empty()) continue;
      if (!tls)
        return at(std::string(key) + " нужен только для mqtts:// (TLS), а в --mqtt задан mqtt://");
      // A relative path starts from the settings file's folder, not the working directory:
      // "ca.pem" in /etc/x/mqtt.conf means /etc/x/ca.pem. An absolute path replaces the folder.
      target = file.parent_path() / fs::path(std::string(v));
      bool folder = false;
      if (const int error = checkReadable(target, &folder))
        return at(std::string(key) + ": не удаётся открыть " + target.string() + ": " +
                  (folder            ? "это папка, а не файл"
                   : error == EINVAL ? "это не обычный файл"
                                     : reason(error)));
    }
  }
  const auto lineOf = [&](size_t k) {
    return "Файл настроек MQTT " + shown + ", строка " + std::to_string(seenAt[k]) + ": ";
  };
  // An empty "user =" counts as no user here.
  if (!config.password.empty() && config.user.empty()) return lineOf(1) + "password задан без user";
  // Points at the one that was given: with no certificate that is key_file, position 4.
  if (config.certFile.empty() != config.keyFile.empty())
    return lineOf(config.certFile.empty() ? 4 : 3) + "cert_file и key_file задаются вместе";
  // The mode comes from the fstat of the descriptor that was read. 0640 is refused and 0600
  // passes; without a password the mode does not matter.
  if (!config.password.empty() && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    return "Файл настроек MQTT " + shown +
           " хранит пароль, но его могут читать другие пользователи: закройте его, chmod 600 " +
           shown;
  return config;
}
