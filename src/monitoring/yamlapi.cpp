#include "monitoring/yamlapi.h"

#include "base/runtimelibrary.h"

const YamlApi* yamlApi() {
  return runtimeLibrary<YamlApi>("libyaml-0.so.2", [](RuntimeSymbols& lib, YamlApi& api) {
    lib.take(api.document_delete, "yaml_document_delete");
    lib.take(api.document_get_node, "yaml_document_get_node");
    lib.take(api.document_get_root_node, "yaml_document_get_root_node");
    lib.take(api.parser_delete, "yaml_parser_delete");
    lib.take(api.parser_initialize, "yaml_parser_initialize");
    lib.take(api.parser_load, "yaml_parser_load");
    lib.take(api.parser_set_input_string, "yaml_parser_set_input_string");
  });
}
