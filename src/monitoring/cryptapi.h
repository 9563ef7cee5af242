#pragma once

#include <crypt.h>

// libcrypt is opened at its first use rather than linked: only the passwords of --web-config
// are checked with it. The function of it that is used:
struct CryptApi {
  decltype(&::crypt_r) crypt_r = nullptr;
};

// libcrypt opened once; nullptr when it cannot be (not installed, or the function missing).
const CryptApi* cryptApi();
