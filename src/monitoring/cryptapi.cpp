/*
 * Fetches crypt_r from libcrypt at run time through runtimeLibrary.
 */
#include "monitoring/cryptapi.h"

#include "base/runtimelibrary.h"

const CryptApi* cryptApi() {
  return runtimeLibrary<CryptApi>("libcrypt.so.1", [](RuntimeSymbols& lib, CryptApi& api) {
    lib.take(api.crypt_r, "crypt_r");
  });
}
