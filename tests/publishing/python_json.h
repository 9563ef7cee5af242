#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// What Debian's python3 prints of `expression` once `json` is parsed into `d` by its json module,
// strict: NaN, infinities and repeated keys are refused. Empty when the text does not parse.
inline std::string pythonJson(const std::string& json, const std::string& expression) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("kalorix-json-" + std::to_string(getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << json;
  const std::filesystem::path script = file.string() + ".py";
  std::ofstream(script) << "import json, sys\n"
                           "def pairs(p):\n"
                           "    keys = [k for k, _ in p]\n"
                           "    if len(set(keys)) != len(keys): raise ValueError('repeated key')\n"
                           "    return dict(p)\n"
                           "def constant(c): raise ValueError(c)\n"
                           "d = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'),\n"
                           "               object_pairs_hook=pairs, parse_constant=constant)\n"
                           "print("
                        << expression << ")\n";
  std::string out;
  const std::string command = "/usr/bin/python3 " + script.string() + " " + file.string();
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(file);
  std::filesystem::remove(script);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
