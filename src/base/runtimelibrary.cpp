#include "base/runtimelibrary.h"

#include <dlfcn.h>

void* openRuntimeLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* RuntimeSymbols::symbol(const char* name) const { return dlsym(m_library, name); }
