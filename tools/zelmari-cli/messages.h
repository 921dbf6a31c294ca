// Exit codes and the messages the tool writes to standard error.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace zelmari {

constexpr int kOk = 0;
constexpr int kRefused = 1;  // refused input, or an I/O failure
constexpr int kUsage = 2;    // the command line is wrong

inline void message(const std::string &text) { write_stderr("zelmari: " + text + "\n"); }
inline void warning(const std::string &text) { write_stderr("zelmari: warning: " + text + "\n"); }

// "1 byte", "17 bytes".
inline std::string byte_count(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace zelmari
