#include "base/runtimelibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct MathApi {
  decltype(&::cos) cos = nullptr;
  decltype(&::sqrt) sqrt = nullptr;
};

// A table is whole or nothing: a library that is not there, or that lacks one of the functions
// taken, gives none; one that has them all gives functions that work.
TEST(RuntimeLibrary, GivesATableOnlyWhenTheLibraryHasEveryFunction) {
  const MathApi* absent =
      runtimeLibrary<MathApi>("libkalorix-absent.so.9",
                              [](RuntimeSymbols& lib, MathApi& api) { lib.take(api.cos, "cos"); });
  EXPECT_EQ(absent, nullptr);

  const MathApi* lacking =
      runtimeLibrary<MathApi>("libm.so.6", [](RuntimeSymbols& lib, MathApi& api) {
        lib.take(api.cos, "cos");
        lib.take(api.sqrt, "kalorix_no_such_function");
      });
  EXPECT_EQ(lacking, nullptr);

  // Its own table, although the library is the one above.
  const MathApi* whole =
      runtimeLibrary<MathApi>("libm.so.6", [](RuntimeSymbols& lib, MathApi& api) {
        lib.take(api.cos, "cos");
        lib.take(api.sqrt, "sqrt");
      });
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->cos(0.0), 1.0);
  EXPECT_EQ(whole->sqrt(2.25), 1.5);
}

}  // namespace
