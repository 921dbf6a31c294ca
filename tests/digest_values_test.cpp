// func3, func4 and func5 through the shared library.
#include <gtest/gtest.h>

#include "support.h"
#include "zelmari.h"

namespace {

int32_t digest(Guarded &out, const Bytes &a, const Bytes &b, const Bytes &c)
{
    return func3(out.data(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                 static_cast<int32_t>(b.size()), c.data(), static_cast<int32_t>(c.size()));
}

Bytes digest_of(const Bytes &a, const Bytes &b, const Bytes &c)
{
    Guarded out(8);
    EXPECT_EQ(1, digest(out, a, b, c));
    EXPECT_TRUE(out.tail_intact());
    return out.contents();
}

TEST(Digest, KnownAnswers)
{
    // name, a, b, c, digest (hex)
    struct Case { const char *name; Bytes a, b, c; const char *want; };
    const Case cases[] = {
        {"all empty", {}, {}, {}, "aa aa aa aa aa aa aa aa"},
        {"ab / c / d", text("ab"), text("c"), text("d"), "94 2f 7a 27 2b d6 ce 74"},
        {"abc / empty / abc", text("abc"), {}, text("abc"), "af ca 09 64 af ca 09 64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, to_hex(digest_of(c.a, c.b, c.c)));
    }
}

TEST(Digest, EmptyInputsNeedNoPointers)
{
    Guarded out(8);
    EXPECT_EQ(1, func3(out.data(), nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ("aa aa aa aa aa aa aa aa", to_hex(out.contents()));
    EXPECT_TRUE(out.tail_intact());
}

TEST(Digest, DependsOnlyOnAAndTheJoinedString)
{
    const Bytes a = pattern(6, 1), b = pattern(2, 2), c = pattern(4, 3);
    const Bytes base = digest_of(a, b, c);

    // Exchanging b and c changes the joined string c+b, and so the digest.
    EXPECT_NE(to_hex(base), to_hex(digest_of(a, c, b)));
    // Moving the last byte of c to the front of b leaves c+b as it is.
    Bytes c2(c.begin(), c.end() - 1), b2 = b;
    b2.insert(b2.begin(), c.back());
    EXPECT_EQ(to_hex(base), to_hex(digest_of(a, b2, c2)));
    // With one of them empty, the exchange changes nothing.
    EXPECT_EQ(to_hex(digest_of(a, Bytes{}, a)), to_hex(digest_of(a, a, Bytes{})));
    // The two halves come from different interleavings.
    EXPECT_NE(to_hex(base.data(), 4), to_hex(base.data() + 4, 4));
}

TEST(Values, HandOutTheConfiguredBytes)
{
    // name, export, configured value (hex)
    struct Case { const char *name; int32_t (ZELMARI_CALL *fn)(uint8_t *); const char *want; };
    const Case cases[] = {
        {"func4 = value A", func4, ZELMARI_TEST_VALUE_A},
        {"func5 = value B", func5, ZELMARI_TEST_VALUE_B},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = to_hex(from_hex(c.want));
        for (int round = 0; round < 2; ++round) {
            Guarded out(8, 0xEE);
            EXPECT_EQ(1, c.fn(out.data()));
            EXPECT_EQ(want, to_hex(out.contents()));
            EXPECT_TRUE(out.tail_intact());
        }
    }
}

}  // namespace
