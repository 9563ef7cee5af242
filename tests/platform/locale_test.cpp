#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The separator as the C library resolves the environment: LC_ALL, then LC_NUMERIC, then LANG;
// an empty variable counts as unset. The locales come from the build folder.
TEST(LocaleDecimalSeparator, FollowsLcAllThenLcNumericThenLang) {
  ::setenv("LOCPATH", KALORIX_TEST_LOCALES, 1);
  const struct {
    const char* lcAll;
    const char* lcNumeric;
    const char* lang;
    char separator;
  } cases[] = {
      {nullptr, nullptr, nullptr, '.'},
      {"ru_RU.UTF-8", nullptr, nullptr, ','},
      {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", '.'},  // LC_ALL above everything
      {nullptr, "ru_RU.UTF-8", "C.UTF-8", ','},        // LC_NUMERIC above LANG
      {"", "ru_RU.UTF-8", nullptr, ','},               // an empty LC_ALL is no setting
      {nullptr, "C.UTF-8", "ru_RU.UTF-8", '.'},
      {nullptr, nullptr, "ru_RU.UTF-8", ','},
      {nullptr, nullptr, "ru_RU.utf8", ','},   // the codeset in either spelling
      {"xx_YY.UTF-8", nullptr, nullptr, '.'},  // a locale that does not exist: the C locale's
      {nullptr, "xx_YY.UTF-8", "ru_RU.UTF-8", '.'},
      {nullptr, nullptr, "ps_AF.UTF-8", '.'},  // U+066B has no place in cfg.ini
  };
  for (const auto& c : cases) {
    auto put = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    put("LC_ALL", c.lcAll);
    put("LC_NUMERIC", c.lcNumeric);
    put("LANG", c.lang);
    EXPECT_EQ(localeDecimalSeparator(), c.separator)
        << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
        << " LC_NUMERIC=" << (c.lcNumeric ? c.lcNumeric : "(unset)")
        << " LANG=" << (c.lang ? c.lang : "(unset)");
  }
}

}  // namespace
