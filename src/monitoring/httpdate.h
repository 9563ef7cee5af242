#pragma once

#include <chrono>
#include <string>

// The time `t` as an HTTP Date header gives it (IMF-fixdate, always GMT), written without the
// C library's locale: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point t);
