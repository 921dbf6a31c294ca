// func1/func2 through the shared library, as a host calls them.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// name, key (hex), plaintext (hex), ciphertext (hex)
struct KnownAnswer { const char *name, *key, *plain, *cipher; };
const KnownAnswer kKnownAnswers[] = {
    {"empty key, zero block", "", "00 00 00 00 00 00 00 00", "ac ec 93 d9 a7 c0 3c 98"},
    {"empty key, \"abcdefgh\"", "", "61 62 63 64 65 66 67 68", "7c 74 8c 2b 3c f4 6d 48"},
    {"eight zero key bytes", "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00",
     "ac ec 93 d9 a7 c0 3c 98"},
    {"two blocks, empty key", "", "00 00 00 00 00 00 00 00 61 62 63 64 65 66 67 68",
     "ac ec 93 d9 a7 c0 3c 98 7c 74 8c 2b 3c f4 6d 48"},
    // Answers under real keys, from an implementation written apart from
    // this one; they reach the key schedule's tables, which a zero key
    // (all subkeys zero whatever the tables say) does not.
    {"single, 01 23 .. ef", "01 23 45 67 89 ab cd ef", "61 62 63 64 65 66 67 68",
     "4e 2a bd 2b 8b ae 14 2c"},
    {"single, the FIPS 46 example key", "13 34 57 79 9b bc df f1", "01 23 45 67 89 ab cd ef",
     "d1 72 a2 13 5b dc cb 97"},
    {"triple, 16 bytes 00 .. 0f", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
     "61 62 63 64 65 66 67 68", "45 3d a9 b3 cc b8 a8 e3"},
    {"triple, 15 bytes 01 .. 0f", "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
     "61 62 63 64 65 66 67 68", "3f e5 61 2d db e9 f2 e5"},
};

TEST(Cipher, KnownAnswersBothDirections)
{
    for (const KnownAnswer &c : kKnownAnswers) {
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

// The same answers over long buffers, where the many-block engine takes
// over: every count up to 80 blocks (past any threshold) and around each
// batch size (128, 256, 512 blocks), in place and not, with a canary after
// the output. The empty key's two blocks alternate irregularly, so that
// blocks trading places within a batch show.
TEST(Cipher, KnownAnswersOverManyBlocks)
{
    std::vector<int32_t> counts;
    for (int32_t n = 1; n <= 80; ++n) counts.push_back(n);
    for (int32_t n : {128, 256, 512, 1024})
        for (int32_t d : {-1, 0, 1}) counts.push_back(n + d);
    counts.push_back(3 * 512 + 77);
    const uint8_t dummy = 0x55;
    for (const KnownAnswer &c : kKnownAnswers) {
        const Bytes key = from_hex(c.key), one_plain = from_hex(c.plain), one_cipher = from_hex(c.cipher);
        const uint8_t *key_ptr = key.empty() ? &dummy : key.data();
        const auto key_length = static_cast<int32_t>(key.size());
        const size_t unit = one_plain.size() / 8;  // blocks in the case
        for (int32_t blocks : counts) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(blocks) + " blocks");
            Bytes plain, cipher;
            const Bytes choice = pattern(static_cast<size_t>(blocks), static_cast<uint32_t>(blocks));
            for (int32_t j = 0; j < blocks; ++j) {
                const size_t at = 8 * (choice[static_cast<size_t>(j)] % unit);
                plain.insert(plain.end(), one_plain.begin() + static_cast<long>(at), one_plain.begin() + static_cast<long>(at) + 8);
                cipher.insert(cipher.end(), one_cipher.begin() + static_cast<long>(at), one_cipher.begin() + static_cast<long>(at) + 8);
            }
            const int32_t n = 8 * blocks;
            Guarded out(plain.size());
            ASSERT_EQ(1, func1(out.data(), plain.data(), n, key_ptr, key_length));
            EXPECT_EQ(to_hex(cipher), to_hex(out.contents()));
            EXPECT_TRUE(out.tail_intact());

            Bytes buf = cipher;
            ASSERT_EQ(1, func2(buf.data(), buf.data(), n, key_ptr, key_length));
            EXPECT_EQ(to_hex(plain), to_hex(buf));
        }
    }
}

// Each step encrypts the last block under the block before it, so keys and
// blocks wander over the whole cipher: these 200 steps reach every one of the
// 512 S-box cells. The answer comes from an implementation written apart from
// this one; walking the chain back with func2 checks decryption on the way.
TEST(Cipher, ChainedAnswerReachesEveryTableEntry)
{
    Bytes key = from_hex("01 23 45 67 89 ab cd ef"), block(8, 0);
    std::vector<Bytes> keys;
    for (int step = 0; step < 200; ++step) {
        Guarded next(8);
        ASSERT_EQ(1, func1(next.data(), block.data(), 8, key.data(), 8)) << "step " << step;
        ASSERT_TRUE(next.tail_intact()) << "step " << step;
        keys.push_back(key);
        key = block;
        block = next.contents();
    }
    EXPECT_EQ("f3 f8 24 c6 5c 03 49 2e", to_hex(block));

    for (int step = 199; step >= 0; --step) {
        Guarded prev(8);
        const Bytes &k = keys[static_cast<size_t>(step)];
        ASSERT_EQ(1, func2(prev.data(), block.data(), 8, k.data(), 8)) << "step " << step;
        block = prev.contents();
    }
    EXPECT_EQ(to_hex(Bytes(8, 0)), to_hex(block));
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

// Eight usable bytes that end where an inaccessible page begins: a call
// that goes on past its first block faults at once.
struct EightBeforeAWall {
    uint8_t *base = nullptr;
    size_t page = 0;
    uint8_t *bytes = nullptr;

    EightBeforeAWall()
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        base = static_cast<uint8_t *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base) VirtualProtect(base + page, page, PAGE_NOACCESS, &old);
#else
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
        if (base) mprotect(base + page, page, PROT_NONE);
#endif
        if (base) bytes = base + page - 8;
    }
    ~EightBeforeAWall()
    {
#if defined(_WIN32)
        if (base) VirtualFree(base, 0, MEM_RELEASE);
#else
        if (base) munmap(base, 2 * page);
#endif
    }
};

// A fault ends the death test's child without the debugger that Windows (and
// Wine) would otherwise start for it.
#if defined(_WIN32)
LONG WINAPI exit_on_fault(EXCEPTION_POINTERS *)
{
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}
void fault_quietly() { SetUnhandledExceptionFilter(exit_on_fault); }
#else
void fault_quietly() {}
#endif

// The longest length accepted is 2^31 - 8, the last whose rounding to whole
// blocks stays within INT32_MAX. Working through 2 GiB would take minutes,
// so acceptance shows as the fault on reaching the second block; 2^31 - 7
// must be refused before any block is touched.
TEST(CipherDeathTest, LongestLengthIsAcceptedAndOneMoreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EightBeforeAWall in, out;
    ASSERT_TRUE(in.bytes && out.bytes);
    const Bytes key = pattern(16, 61);
    std::memset(out.bytes, 0xEE, 8);
    for (int32_t key_length : {8, 16}) {
        SCOPED_TRACE("key length " + std::to_string(key_length));
        EXPECT_EQ(0, func1(out.bytes, in.bytes, INT32_MAX - 6, key.data(), key_length));
        EXPECT_EQ(0, func2(out.bytes, in.bytes, INT32_MAX - 6, key.data(), key_length));
        EXPECT_EQ(to_hex(Bytes(8, 0xEE)), to_hex(out.bytes, 8));
        EXPECT_DEATH((fault_quietly(), func1(out.bytes, in.bytes, INT32_MAX - 7, key.data(), key_length)), "");
        EXPECT_DEATH((fault_quietly(), func2(out.bytes, in.bytes, INT32_MAX - 7, key.data(), key_length)), "");
    }
}

}  // namespace
