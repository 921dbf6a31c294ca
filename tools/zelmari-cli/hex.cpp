#include "hex.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelmari {

namespace {

constexpr int digit_value(unsigned char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

constexpr bool is_space(unsigned char ch)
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

// Each character's class for the bulk decoder: its value for a digit,
// kSpace for white space, kBad for anything else.
constexpr uint8_t kSpace = 16, kBad = 17;

struct Classes {
    uint8_t of[256];
    constexpr Classes() : of()
    {
        for (int c = 0; c < 256; ++c) {
            const int v = digit_value(static_cast<unsigned char>(c));
            of[c] = v >= 0 ? static_cast<uint8_t>(v) : is_space(static_cast<unsigned char>(c)) ? kSpace : kBad;
        }
    }
};
constexpr Classes kClasses;

}  // namespace

HexDecoder::Run HexDecoder::feed(const unsigned char *text, size_t size, uint8_t *out, size_t room)
{
    Run run;
    // The first characters may open a byte-order mark: one at a time.
    while (run.used < size && run.bytes < room && (position_ < 3 || lead_ >= 0)) {
        const Step step = feed(text[run.used++], out[run.bytes]);
        if (step == Step::Byte) ++run.bytes;
        if (step == Step::Bad) {
            run.bad = true;
            return run;
        }
    }
    // Locals throughout: a store to `out` could otherwise alias every
    // member and make each character reload them.
    const uint8_t *const cls = kClasses.of;
    size_t i = run.used, n = run.bytes;
    int pending = pending_;
    while (i < size && n < room) {
        if (pending < 0) {
#if defined(__SSE2__)
            // Sixteen digits in a row, the common case, make eight bytes:
            // each character's value as a digit or a letter, both tested
            // at once, and the pairs joined.
            while (i + 16 <= size && n + 8 <= room) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
                const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
                const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
                const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
                const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
                if (_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) != 0xFFFF) break;
                const __m128i v = _mm_or_si128(_mm_and_si128(is_digit, d),
                                               _mm_and_si128(is_letter, _mm_add_epi8(l, _mm_set1_epi8(10))));
                const __m128i high = _mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4);
                const __m128i joined = _mm_or_si128(high, _mm_srli_epi16(v, 8));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + n), _mm_packus_epi16(joined, joined));
                i += 16;
                n += 8;
            }
#endif
            // The same a character at a time through the table.
            while (i + 16 <= size && n + 8 <= room) {
                uint8_t v[16];
                unsigned any = 0;
                for (int k = 0; k < 16; ++k) any |= v[k] = cls[text[i + k]];
                if (any >= 16) break;
                uint8_t bytes[8];
                for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(v[2 * k] << 4 | v[2 * k + 1]);
                std::memcpy(out + n, bytes, 8);
                i += 16;
                n += 8;
            }
            while (i + 1 < size && n < room) {
                const uint8_t hi = cls[text[i]], lo = cls[text[i + 1]];
                if ((hi | lo) >= 16) break;
                out[n++] = static_cast<uint8_t>(hi << 4 | lo);
                i += 2;
            }
            if (i >= size || n >= room) break;
        }
        const uint8_t c = cls[text[i++]];
        if (c == kSpace) continue;
        if (c == kBad) {
            bad_ = text[i - 1];
            run.bad = true;
            break;
        }
        if (pending < 0) {
            pending = c;
        } else {
            out[n++] = static_cast<uint8_t>(pending << 4 | c);
            pending = -1;
        }
    }
    pending_ = pending;
    position_ += i - run.used;
    run.used = i;
    run.bytes = n;
    return run;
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

namespace {

// Both digits of every byte, so that each byte takes one lookup.
struct Pairs {
    char of[256][2];
    constexpr Pairs() : of()
    {
        const char digits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            of[b][0] = digits[b >> 4];
            of[b][1] = digits[b & 15];
        }
    }
};
constexpr Pairs kPairs;

}  // namespace

void encode_hex(const uint8_t *data, size_t size, char *out)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the nibbles interleaved, then each made a
    // digit, '0' + v, and 'a' - 10 + v past 9.
    for (; i + 16 <= size; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i low_nibbles = _mm_set1_epi8(0x0F);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low_nibbles);
        const __m128i lo = _mm_and_si128(b, low_nibbles);
        const __m128i halves[2] = {_mm_unpacklo_epi8(hi, lo), _mm_unpackhi_epi8(hi, lo)};
        for (int k = 0; k < 2; ++k) {
            const __m128i past_nine = _mm_cmpgt_epi8(halves[k], _mm_set1_epi8(9));
            const __m128i digits = _mm_add_epi8(_mm_add_epi8(halves[k], _mm_set1_epi8('0')),
                                                _mm_and_si128(past_nine, _mm_set1_epi8('a' - '0' - 10)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 16 * k), digits);
        }
    }
#endif
    // Eight bytes at a time through locals, so that no store to `out` makes
    // the next byte be loaded again.
    for (; i + 8 <= size; i += 8) {
        uint8_t bytes[8];
        std::memcpy(bytes, data + i, 8);
        char text[16];
        for (int k = 0; k < 8; ++k) std::memcpy(text + 2 * k, kPairs.of[bytes[k]], 2);
        std::memcpy(out + 2 * i, text, 16);
    }
    for (; i < size; ++i) std::memcpy(out + 2 * i, kPairs.of[data[i]], 2);
}

std::string to_hex(const uint8_t *data, size_t size)
{
    std::string s(2 * size, '\0');
    encode_hex(data, size, s.data());
    return s;
}

}  // namespace zelmari
