// encrypt and decrypt: data streamed through func1/func2 in whole blocks.
#pragma once

#include <optional>
#include <string>

namespace zelmari {

struct CipherArgs {
    bool decrypt = false;
    std::string in = "-", out = "-";
    std::optional<std::string> key_hex, key_file, key_env;
    bool hex = false, quiet = false;
};

// Runs the command; returns the exit code.
int run_cipher(const CipherArgs &args);

}  // namespace zelmari
