// Hex text to bytes and back: the one codec for keys, data and digest input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmari {

// Decodes hex text fed a character at a time. White space is skipped, and so
// is a UTF-8 byte-order mark at the very start (Notepad writes one).
class HexDecoder {
public:
    enum class Step { Skipped, Byte, Bad };

    // On Byte, `byte` holds the decoded byte.
    Step feed(unsigned char ch, uint8_t &byte);

    // Many characters at once, with the same result as feeding them one by
    // one: decodes from `text` until `room` bytes are in `out`, the text
    // ends, or a character is bad (then `bad`, and problem() tells).
    struct Run {
        size_t used = 0;   // characters taken, the bad one included
        size_t bytes = 0;  // bytes written to `out`
        bool bad = false;
    };
    Run feed(const unsigned char *text, size_t size, uint8_t *out, size_t room);
    // After a Bad step: what went wrong, with the position of the offending
    // character. `show` adds the character itself; keys pass false, so that
    // no part of a key reaches a message.
    std::string problem(bool show) const;
    // Once the text has ended: what is wrong with its end, or nothing.
    std::string end_problem(bool show) const;
    uint64_t characters() const { return position_; }

private:
    uint64_t position_ = 0;  // characters fed, counted from 1
    int pending_ = -1;       // high nibble waiting for its partner
    int lead_ = -1;          // an opening byte that may start a byte-order mark
    unsigned char bad_ = 0;
    bool utf16_ = false;
};

// Whole text at once. On failure `error` says what and where.
std::optional<std::vector<uint8_t>> decode_hex(std::string_view text, bool show, std::string &error);

// Writes 2 * size lowercase digits to `out`.
void encode_hex(const uint8_t *data, size_t size, char *out);
std::string to_hex(const uint8_t *data, size_t size);

}  // namespace zelmari
