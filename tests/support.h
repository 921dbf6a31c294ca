// Helpers shared by the tests: hex in and out, and buffers with a canary tail.
#ifndef ZELMARI_TESTS_SUPPORT_H
#define ZELMARI_TESTS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(const std::string &text)
{
    Bytes out;
    int high = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else continue;  // spaces between bytes
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(const uint8_t *data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

inline Bytes text(const char *s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// Deterministic test data, different for every seed.
inline Bytes pattern(size_t n, uint32_t seed)
{
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// A buffer of `size` bytes filled with `fill`, followed by a canary tail that
// no call may touch. `data()` points at the usable part.
class Guarded {
public:
    static constexpr size_t kTail = 16;
    static constexpr uint8_t kCanary = 0xC5;

    explicit Guarded(size_t size, uint8_t fill = 0xEE) : size_(size), bytes_(size, fill)
    {
        bytes_.insert(bytes_.end(), kTail, kCanary);
    }
    uint8_t *data() { return bytes_.data(); }
    Bytes contents() const { return Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(size_)); }
    bool tail_intact() const
    {
        for (size_t i = size_; i < bytes_.size(); ++i)
            if (bytes_[i] != kCanary) return false;
        return true;
    }

private:
    size_t size_;
    Bytes bytes_;
};

#endif
