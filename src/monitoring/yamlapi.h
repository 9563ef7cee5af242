#pragma once

#include <yaml.h>

// libyaml is opened at its first use rather than linked: only --web-config reads YAML. The
// functions of it that are used:
struct YamlApi {
  decltype(&::yaml_document_delete) document_delete = nullptr;
  decltype(&::yaml_document_get_node) document_get_node = nullptr;
  decltype(&::yaml_document_get_root_node) document_get_root_node = nullptr;
  decltype(&::yaml_parser_delete) parser_delete = nullptr;
  decltype(&::yaml_parser_initialize) parser_initialize = nullptr;
  decltype(&::yaml_parser_load) parser_load = nullptr;
  decltype(&::yaml_parser_set_input_string) parser_set_input_string = nullptr;
};

// libyaml opened once; nullptr when it cannot be (not installed, or a function missing).
const YamlApi* yamlApi();
