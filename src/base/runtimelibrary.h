#pragma once

#include <string>
#include <string_view>
#include <type_traits>

// A library opened at its first use (dlopen) rather than linked: linking would make every
// start-up load it and everything it brings, although the program may never need it.

// The functions a table takes from an opened library, one by one; any one missing makes the
// whole table unusable.
class RuntimeSymbols {
 public:
  explicit RuntimeSymbols(void* library) : m_library(library) {}

  // Sets `function` to the library's `name`.
  template <class Function>
  void take(Function& function, const char* name) {
    static_assert(std::is_pointer_v<Function> &&
                  std::is_function_v<std::remove_pointer_t<Function>>);
    function = reinterpret_cast<Function>(symbol(name));
    m_complete = m_complete && function != nullptr;
  }
  bool complete() const { return m_complete; }

 private:
  void* symbol(const char* name) const;

  void* m_library;
  bool m_complete = true;
};

// Opens `soname` once, and never closes it, and fills one table of its functions with
// `bind(RuntimeSymbols&, Api&)`. nullptr, for good, when the library or any function is missing.
// Each call site keeps its own table: the lambda's type tells them apart.
void* openRuntimeLibrary(const char* soname);
template <class Api, class Bind>
const Api* runtimeLibrary(const char* soname, Bind bind) {
  static const Api* const loaded = [&]() -> const Api* {
    void* const library = openRuntimeLibrary(soname);
    if (library == nullptr) return nullptr;
    static Api api;
    RuntimeSymbols symbols(library);
    bind(symbols, api);
    return symbols.complete() ? &api : nullptr;
  }();
  return loaded;
}

// Why `option` is refused when `soname` cannot be opened or lacks a function the program takes
// of it, naming the Debian package that brings it.
std::string missingLibraryMessage(std::string_view option, std::string_view soname,
                                  std::string_view package);
