/*
 * Wraps dlopen and dlsym for the function tables and words the refusal that names the package to
 * install.
 */
#include "base/runtimelibrary.h"

#include <dlfcn.h>

// RTLD_NOW resolves undefined functions here, so unmet dependencies fail the opening, not a later
// call.
void* openRuntimeLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* RuntimeSymbols::symbol(const char* name) const { return dlsym(m_library, name); }

std::string missingLibraryMessage(std::string_view option, std::string_view soname,
                                  std::string_view package) {
  return std::string(option) + " не работает без библиотеки " + std::string(soname) +
         ": её нет или она слишком старая; установите пакет " + std::string(package) +
         " (sudo apt install " + std::string(package) + ")";
}
