#include "hex.h"

#include <cstdio>

namespace zelmari {

namespace {

int digit_value(unsigned char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool is_space(unsigned char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v';
}

constexpr unsigned char kUtf8Mark[3] = {0xEF, 0xBB, 0xBF};

}  // namespace

HexDecoder::Step HexDecoder::feed(unsigned char ch, uint8_t &byte)
{
    ++position_;
    // A byte-order mark is recognised only as the first characters of the
    // text; anywhere else those bytes are simply not hex.
    if (position_ <= 3 && (lead_ >= 0 || (position_ == 1 && (ch == 0xEF || ch == 0xFF || ch == 0xFE)))) {
        if (position_ == 1) {
            lead_ = ch;
            return Step::Skipped;
        }
        if (lead_ == 0xEF && ch == kUtf8Mark[position_ - 1]) {
            if (position_ == 3) lead_ = -1;
            return Step::Skipped;
        }
        utf16_ = position_ == 2 && ((lead_ == 0xFF && ch == 0xFE) || (lead_ == 0xFE && ch == 0xFF));
        // Not a mark after all: the opening byte is what is wrong.
        position_ = 1;
        bad_ = static_cast<unsigned char>(lead_);
        lead_ = -1;
        return Step::Bad;
    }
    if (is_space(ch)) return Step::Skipped;
    const int v = digit_value(ch);
    if (v < 0) {
        bad_ = ch;
        return Step::Bad;
    }
    if (pending_ < 0) {
        pending_ = v;
        return Step::Skipped;
    }
    byte = static_cast<uint8_t>(pending_ << 4 | v);
    pending_ = -1;
    return Step::Byte;
}

namespace {

std::string not_a_digit(unsigned char ch, uint64_t position, bool show)
{
    std::string what = "character " + std::to_string(position);
    if (show) {
        char buf[16];
        if (ch >= 0x21 && ch < 0x7F)
            std::snprintf(buf, sizeof buf, "'%c'", ch);
        else
            std::snprintf(buf, sizeof buf, "byte 0x%02x", ch);
        what = std::string(buf) + " at " + what;
    }
    return what + " is not a hex digit";
}

}  // namespace

std::string HexDecoder::problem(bool show) const
{
    if (utf16_) return "the text is UTF-16 (it starts with a UTF-16 byte-order mark); save it as UTF-8 or ASCII";
    return not_a_digit(bad_, position_, show);
}

std::string HexDecoder::end_problem(bool show) const
{
    // The text ended inside what began like a byte-order mark.
    if (lead_ >= 0) return not_a_digit(static_cast<unsigned char>(lead_), 1, show);
    if (pending_ >= 0) return "odd number of hex digits";
    return {};
}

std::optional<std::vector<uint8_t>> decode_hex(std::string_view text, bool show, std::string &error)
{
    HexDecoder decoder;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (char c : text) {
        uint8_t byte;
        switch (decoder.feed(static_cast<unsigned char>(c), byte)) {
        case HexDecoder::Step::Byte: out.push_back(byte); break;
        case HexDecoder::Step::Bad: error = decoder.problem(show); return std::nullopt;
        case HexDecoder::Step::Skipped: break;
        }
    }
    error = decoder.end_problem(show);
    if (!error.empty()) return std::nullopt;
    return out;
}

void encode_hex(const uint8_t *data, size_t size, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
}

std::string to_hex(const uint8_t *data, size_t size)
{
    std::string s(2 * size, '\0');
    encode_hex(data, size, s.data());
    return s;
}

}  // namespace zelmari
