// func1/func2 through the shared library, as a host calls them.
#include <cstring>

#include <gtest/gtest.h>

#include "support.h"
#include "zelmari.h"

namespace {

// Encrypts `in` (a whole number of blocks) under key[0..key_length).
Bytes enc(const Bytes &in, const Bytes &key, int32_t key_length)
{
    Bytes out(in.size());
    EXPECT_EQ(1, func1(out.data(), in.data(), static_cast<int32_t>(in.size()), key.data(), key_length));
    return out;
}

Bytes dec(const Bytes &in, const Bytes &key, int32_t key_length)
{
    Bytes out(in.size());
    EXPECT_EQ(1, func2(out.data(), in.data(), static_cast<int32_t>(in.size()), key.data(), key_length));
    return out;
}

TEST(Cipher, KnownAnswersBothDirections)
{
    // name, key (hex), plaintext (hex), ciphertext (hex)
    struct Case { const char *name, *key, *plain, *cipher; };
    const Case cases[] = {
        {"empty key, zero block", "", "00 00 00 00 00 00 00 00", "ac ec 93 d9 a7 c0 3c 98"},
        {"empty key, \"abcdefgh\"", "", "61 62 63 64 65 66 67 68", "7c 74 8c 2b 3c f4 6d 48"},
        {"eight zero key bytes", "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00",
         "ac ec 93 d9 a7 c0 3c 98"},
        {"two blocks, empty key", "", "00 00 00 00 00 00 00 00 61 62 63 64 65 66 67 68",
         "ac ec 93 d9 a7 c0 3c 98 7c 74 8c 2b 3c f4 6d 48"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes key = from_hex(c.key), plain = from_hex(c.plain), cipher = from_hex(c.cipher);
        // A non-null key pointer even when the key is empty.
        const uint8_t dummy = 0x55;
        const uint8_t *key_ptr = key.empty() ? &dummy : key.data();
        const auto n = static_cast<int32_t>(plain.size());

        Guarded out(plain.size());
        ASSERT_EQ(1, func1(out.data(), plain.data(), n, key_ptr, static_cast<int32_t>(key.size())));
        EXPECT_EQ(to_hex(cipher), to_hex(out.contents()));
        EXPECT_TRUE(out.tail_intact());

        Guarded back(cipher.size());
        ASSERT_EQ(1, func2(back.data(), cipher.data(), n, key_ptr, static_cast<int32_t>(key.size())));
        EXPECT_EQ(to_hex(plain), to_hex(back.contents()));
        EXPECT_TRUE(back.tail_intact());
    }
}

TEST(Cipher, RoundTripForEveryKeyLength)
{
    const Bytes plain = pattern(40, 1);
    for (int32_t key_length = 0; key_length <= 24; ++key_length) {
        SCOPED_TRACE("key length " + std::to_string(key_length));
        const Bytes key = pattern(static_cast<size_t>(key_length) + 1, 100 + static_cast<uint32_t>(key_length));

        Guarded cipher(plain.size());
        ASSERT_EQ(1, func1(cipher.data(), plain.data(), 40, key.data(), key_length));
        EXPECT_TRUE(cipher.tail_intact());
        EXPECT_NE(to_hex(plain), to_hex(cipher.contents()));

        Guarded back(plain.size());
        ASSERT_EQ(1, func2(back.data(), cipher.data(), 40, key.data(), key_length));
        EXPECT_TRUE(back.tail_intact());
        EXPECT_EQ(to_hex(plain), to_hex(back.contents()));

        // And the other way round: decrypting first, then encrypting.
        Guarded there(plain.size()), again(plain.size());
        ASSERT_EQ(1, func2(there.data(), plain.data(), 40, key.data(), key_length));
        ASSERT_EQ(1, func1(again.data(), there.data(), 40, key.data(), key_length));
        EXPECT_EQ(to_hex(plain), to_hex(again.contents()));
    }
}

// Pairs of keys that must give the same results, and pairs that must not.
TEST(Cipher, KeyLengthRules)
{
    const Bytes k16 = pattern(24, 7);
    Bytes k5z(8, 0);
    std::memcpy(k5z.data(), k16.data(), 5);
    Bytes k9z(16, 0);
    std::memcpy(k9z.data(), k16.data(), 9);
    Bytes halves(16);
    std::memcpy(halves.data(), k16.data(), 8);
    std::memcpy(halves.data() + 8, k16.data(), 8);
    const Bytes zeros(8, 0);

    // name, key A and its length, key B and its length, equal results?
    struct Case { const char *name; Bytes a; int32_t a_len; Bytes b; int32_t b_len; bool same; };
    const Case cases[] = {
        {"5 bytes = 5 bytes and three zeros", k16, 5, k5z, 8, true},
        {"empty = eight zeros", zeros, 0, zeros, 8, true},
        {"17 bytes = first 16", k16, 17, k16, 16, true},
        {"24 bytes = first 16", k16, 24, k16, 16, true},
        {"9 bytes = 9 bytes and seven zeros", k16, 9, k9z, 16, true},
        {"equal halves = single mode under the half", halves, 16, halves, 8, true},
        {"9 bytes select triple mode", k9z, 9, k9z, 8, false},
        {"16 bytes differ from their first 8", k16, 16, k16, 8, false},
    };
    const Bytes plain = pattern(24, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ea = enc(plain, c.a, c.a_len), eb = enc(plain, c.b, c.b_len);
        const Bytes da = dec(plain, c.a, c.a_len), db = dec(plain, c.b, c.b_len);
        if (c.same) {
            EXPECT_EQ(to_hex(ea), to_hex(eb));
            EXPECT_EQ(to_hex(da), to_hex(db));
        } else {
            EXPECT_NE(to_hex(ea), to_hex(eb));
            EXPECT_NE(to_hex(da), to_hex(db));
        }
    }
}

// Triple mode is E(k1) D(k2) E(k1) to encrypt and D(k1) E(k2) D(k1) to decrypt.
TEST(Cipher, TripleModeIsEncryptDecryptEncrypt)
{
    const Bytes key = pattern(16, 11);
    const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
    const Bytes plain = pattern(32, 12);

    EXPECT_EQ(to_hex(enc(dec(enc(plain, k1, 8), k2, 8), k1, 8)), to_hex(enc(plain, key, 16)));
    EXPECT_EQ(to_hex(dec(enc(dec(plain, k1, 8), k2, 8), k1, 8)), to_hex(dec(plain, key, 16)));
}

TEST(Cipher, TopBitOfEveryKeyByteIsIgnoredAndNoOtherBit)
{
    const Bytes plain = pattern(16, 21);
    for (int32_t key_length : {8, 16}) {
        const Bytes key = pattern(static_cast<size_t>(key_length), 22);
        const Bytes base = enc(plain, key, key_length);
        for (int32_t bit = 0; bit < key_length * 8; ++bit) {
            SCOPED_TRACE("key length " + std::to_string(key_length) + ", bit " + std::to_string(bit));
            Bytes flipped = key;
            flipped[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
            const Bytes got = enc(plain, flipped, key_length);
            if (bit % 8 == 7)
                EXPECT_EQ(to_hex(base), to_hex(got));
            else
                EXPECT_NE(to_hex(base), to_hex(got));
        }
    }
}

TEST(Cipher, InPlaceEqualsSeparateBuffers)
{
    const Bytes plain = pattern(48, 31);
    for (int32_t key_length : {0, 8, 12, 16}) {
        SCOPED_TRACE("key length " + std::to_string(key_length));
        const Bytes key = pattern(16, 32);
        const Bytes separate = enc(plain, key, key_length);

        Bytes buf = plain;
        ASSERT_EQ(1, func1(buf.data(), buf.data(), 48, key.data(), key_length));
        EXPECT_EQ(to_hex(separate), to_hex(buf));
        ASSERT_EQ(1, func2(buf.data(), buf.data(), 48, key.data(), key_length));
        EXPECT_EQ(to_hex(plain), to_hex(buf));
    }
}

// A length that is not a multiple of 8 reads and writes the rounded length.
TEST(Cipher, PartialLastBlockIsProcessedWhole)
{
    const Bytes key = pattern(16, 41);
    for (int32_t key_length : {8, 16}) {
        for (int32_t length : {1, 9, 13, 15}) {
            SCOPED_TRACE("key length " + std::to_string(key_length) + ", length " + std::to_string(length));
            const size_t rounded = static_cast<size_t>((length + 7) / 8 * 8);
            const Bytes plain = pattern(rounded, static_cast<uint32_t>(length));

            Guarded out(rounded);
            ASSERT_EQ(1, func1(out.data(), plain.data(), length, key.data(), key_length));
            EXPECT_TRUE(out.tail_intact());
            EXPECT_EQ(to_hex(enc(plain, key, key_length)), to_hex(out.contents()));

            // In place, a round trip gives back the bytes past the length too.
            Bytes buf = plain;
            ASSERT_EQ(1, func1(buf.data(), buf.data(), length, key.data(), key_length));
            ASSERT_EQ(1, func2(buf.data(), buf.data(), length, key.data(), key_length));
            EXPECT_EQ(to_hex(plain), to_hex(buf));
        }
    }
}

TEST(Cipher, NoChainingBetweenBlocks)
{
    const Bytes key = pattern(16, 51);
    Bytes plain = pattern(8, 52);
    plain.insert(plain.end(), plain.begin(), plain.end());
    for (int32_t key_length : {8, 16}) {
        const Bytes out = enc(plain, key, key_length);
        EXPECT_EQ(to_hex(out.data(), 8), to_hex(out.data() + 8, 8)) << "key length " << key_length;
    }
}

}  // namespace
