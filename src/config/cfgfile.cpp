#include "config/cfgfile.h"

#include <utility>

#include "config/cfglocation.h"
#include "config/cfgsave.h"
#include "config/profile.h"
#include "measurement/numbers.h"
#include "measurement/settings.h"
#include "measurement/text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSection = "SOME";

int32_t readInt(std::string_view text, std::string_view key, int32_t fallback) {
  std::optional<std::string> v = profileRead(text, kSection, key);
  return v ? parseInt(*v).value_or(fallback) : fallback;
}

bool readBool(std::string_view text, std::string_view key, bool fallback) {
  std::optional<std::string> v = profileRead(text, kSection, key);
  return v ? parseBool(*v).value_or(fallback) : fallback;
}

// A value beyond the double range throws FpFault, ending the read at this key.
double readFloat(std::string_view text, std::string_view key, double fallback, char sep) {
  std::optional<std::string> v = profileRead(text, kSection, key);
  return v ? parseFloat(*v, sep).value_or(fallback) : fallback;
}

// The default applies only to a missing key; an empty value stays empty.
std::string readText(std::string_view text, std::string_view key, const char* fallback) {
  return profileRead(text, kSection, key).value_or(fallback);
}

}  // namespace

std::optional<std::string> cfgMissing(const fs::path& file) {
  // Only a file counts: a folder (or anything else) named cfg.ini is as good as none.
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return std::nullopt;
  // A link leading nowhere is said with where it leads: the user made it and looks for the file
  // there.
  const auto dangling = danglingLinkText(file);
  return dangling ? std::string(kMissingCfgMessage) + "\n" + *dangling : kMissingCfgMessage;
}

void cfgreadText(std::string_view text, CfgHost& host, char sep) {
  Tcfg.zader = readInt(text, "zader", 100);
  Tcfg.zader_fx = readInt(text, "zader_fx", 100);
  host.setPollInterval(Tcfg.zader);
  Tcfg.x_fun = readInt(text, "x_fun", 0);
  Tcfg.y_fun = readInt(text, "y_fun", 0);
  Tcfg.z_fun = readInt(text, "z_fun", 0);
  Tcfg.ax = readFloat(text, "ax", 1, sep);
  Tcfg.ay = readFloat(text, "ay", 1, sep);
  Tcfg.az = readFloat(text, "az", 1, sep);
  Tcfg.cx = readFloat(text, "cx", 1, sep);
  Tcfg.cy = readFloat(text, "cy", 1, sep);
  Tcfg.cz = readFloat(text, "cz", 1, sep);
  Tcfg.bx = readFloat(text, "bx", 1, sep);
  Tcfg.by = readFloat(text, "by", 1, sep);
  Tcfg.bz = readFloat(text, "bz", 1, sep);
  Tcfg.dx = readFloat(text, "dx", 1, sep);
  Tcfg.dy = readFloat(text, "dy", 1, sep);
  Tcfg.dz = readFloat(text, "dz", 1, sep);
  Tcfg.xw = readBool(text, "xw", false);
  Tcfg.yw = readBool(text, "yw", false);
  Tcfg.zw = readBool(text, "zw", false);
  Tcfg.xw1 = readFloat(text, "xw1", 1, sep);
  Tcfg.xw2 = readFloat(text, "xw2", 1, sep);
  Tcfg.yw1 = readFloat(text, "yw1", 1, sep);
  Tcfg.yw2 = readFloat(text, "yw2", 1, sep);
  Tcfg.zw1 = readFloat(text, "zw1", 1, sep);
  Tcfg.zw2 = readFloat(text, "zw2", 1, sep);
  Tcfg.xgr = readBool(text, "xgr", false);
  Tcfg.ygr = readBool(text, "ygr", false);
  Tcfg.zgr = readBool(text, "zgr", false);
  Tcfg.name_x = readText(text, "name_x", "t1");
  host.setChannelCaption(0, Tcfg.name_x);
  Tcfg.name_y = readText(text, "name_y", "t2");
  host.setChannelCaption(1, Tcfg.name_y);
  Tcfg.name_z = readText(text, "name_z", "t3");
  host.setChannelCaption(2, Tcfg.name_z);
  host.setSensorCaption(0, readText(text, "name_s1", "sens1"));
  host.setSensorCaption(1, readText(text, "name_s2", "sens2"));
  host.limitmarks();
}

std::string cfgwriteText(std::string text, const CfgHost& host, char sep) {
  auto putText = [&](std::string_view key, const std::string& v) {
    profileWrite(text, kSection, key, v);
  };
  auto putInt = [&](std::string_view key, int32_t v) { putText(key, intText(v)); };
  auto putFloat = [&](std::string_view key, double v) { putText(key, formatFloat(v, sep)); };
  auto putBool = [&](std::string_view key, bool v) { putText(key, v ? "1" : "0"); };

  putText("name_x", Tcfg.name_x);
  putText("name_y", Tcfg.name_y);
  putText("name_z", Tcfg.name_z);
  putInt("zader", host.pollInterval());
  putInt("zader_fx", host.chartInterval());
  putInt("x_fun", Tcfg.x_fun);
  putInt("y_fun", Tcfg.y_fun);
  putInt("z_fun", Tcfg.z_fun);
  putFloat("ax", Tcfg.ax);
  putFloat("cx", Tcfg.cx);
  putFloat("bx", Tcfg.bx);
  putFloat("dx", Tcfg.dx);
  putFloat("ay", Tcfg.ay);
  putFloat("by", Tcfg.by);
  putFloat("cy", Tcfg.cy);
  putFloat("dy", Tcfg.dy);
  putFloat("az", Tcfg.az);
  putFloat("cz", Tcfg.cz);
  putFloat("bz", Tcfg.bz);
  putFloat("dz", Tcfg.dz);
  putBool("xw", Tcfg.xw);
  putBool("yw", Tcfg.yw);
  putBool("zw", Tcfg.zw);
  putFloat("xw1", Tcfg.xw1);
  putFloat("xw2", Tcfg.xw2);
  putFloat("yw1", Tcfg.yw1);
  putFloat("yw2", Tcfg.yw2);
  putFloat("zw1", Tcfg.zw1);
  putFloat("zw2", Tcfg.zw2);
  putBool("xgr", Tcfg.xgr);
  putBool("ygr", Tcfg.ygr);
  putBool("zgr", Tcfg.zgr);
  return text;
}

void cfgread(const fs::path& file, CfgHost& host, char decimalSeparator,
             const std::function<void(std::string_view)>& alsoRead) {
  if (const auto missing = cfgMissing(file)) {
    host.showMessage(*missing);
    return;
  }
  // The whole file is read and closed before any key is parsed, so a fault in a value
  // leaves no file open. A file that cannot be read gives every key its default.
  std::string text;
  if (!readAll(file, text)) text.clear();
  if (alsoRead) alsoRead(text);
  cfgreadText(text, host, decimalSeparator);
}

void cfgwrite(const fs::path& file, CfgHost& host, char decimalSeparator,
              const std::function<void(std::string&)>& alsoWrite) {
  if (const auto missing = cfgMissing(file)) {
    host.showMessage(*missing);
    return;
  }
  saveFile(file, [&](std::string old) {
    std::string text = cfgwriteText(std::move(old), host, decimalSeparator);
    if (alsoWrite) alsoWrite(text);
    return text;
  });
}
