// Every call the library promises to refuse, in one table: each must return
// 0 and leave its output buffer, and the bytes after it, untouched. Buffers
// are small on purpose: a refusal that slips through overruns them, which
// the canary or a sanitizer catches.
#include <climits>
#include <functional>

#include <gtest/gtest.h>

#include "support.h"
#include "zelmari.h"

namespace {

// Drives func1 to func5 with arguments they must turn down, using a table of named lambdas and a
// single test that walks it. A lambda fixes the arguments of its call and takes only the output
// pointer, so the loop can hand every row a new buffer and judge all rows by the same three
// checks. The rows share the constant arrays below as input. A new case therefore needs only a new
// row.
const Bytes kIn = pattern(64, 1);
const Bytes kKey = pattern(16, 2);
// These pointers need kIn and kKey built first, which declaration order within the file ensures.
// The arrays are const and never resized, so the pointers stay valid for the whole run.
const uint8_t *const in = kIn.data();
const uint8_t *const key = kKey.data();
// Same address as in. The func3 rows pass it for a, b and c alike, since a refused call has no use
// for distinct contents.
const uint8_t *const data = kIn.data();

// One table row. The name identifies the row when a check fails.
struct BadCall {
    const char *name;
    // Rows that test a null output ignore the parameter and pass nullptr themselves. For them the
    // buffer checks hold by themselves and the return value is what counts.
    std::function<int32_t(uint8_t *out)> call;  // out: 64 writable bytes
};

// Several rows satisfy a careless check on purpose. In "func3 wrapping sum", b_len + c_len is
// 2147483647 - 2147483645 = 2, equal to a_len, so only a sign test on c_len refuses it. In "func3
// total past 2^31 - 1", 0x20000000 + 0x20000000 matches a_len 0x40000000, but the three lengths
// add up to 2^31, one more than int32_t holds. For func1 and func2, INT32_MAX - 6 is the smallest
// length whose rounding up overflows: adding 7 gives 2^31.
const BadCall kBadCalls[] = {
    // func1 and func2: pointers
    {"func1 null output", [](uint8_t *) { return func1(nullptr, in, 8, key, 8); }},
    {"func1 null input", [](uint8_t *o) { return func1(o, nullptr, 8, key, 8); }},
    {"func1 null key", [](uint8_t *o) { return func1(o, in, 8, nullptr, 8); }},
    {"func1 null key, empty key", [](uint8_t *o) { return func1(o, in, 8, nullptr, 0); }},
    {"func2 null output", [](uint8_t *) { return func2(nullptr, in, 8, key, 16); }},
    {"func2 null input", [](uint8_t *o) { return func2(o, nullptr, 8, key, 16); }},
    {"func2 null key", [](uint8_t *o) { return func2(o, in, 8, nullptr, 16); }},
    // func1 and func2: lengths
    {"func1 length 0", [](uint8_t *o) { return func1(o, in, 0, key, 8); }},
    {"func1 length -1", [](uint8_t *o) { return func1(o, in, -1, key, 8); }},
    {"func1 length -7", [](uint8_t *o) { return func1(o, in, -7, key, 8); }},
    {"func1 length -8", [](uint8_t *o) { return func1(o, in, -8, key, 8); }},
    {"func1 length -9", [](uint8_t *o) { return func1(o, in, -9, key, 16); }},
    {"func1 most negative length", [](uint8_t *o) { return func1(o, in, INT32_MIN, key, 8); }},
    {"func1 length 2^31 - 7", [](uint8_t *o) { return func1(o, in, INT32_MAX - 6, key, 8); }},
    {"func1 length 2^31 - 1", [](uint8_t *o) { return func1(o, in, INT32_MAX, key, 16); }},
    {"func2 length 0", [](uint8_t *o) { return func2(o, in, 0, key, 8); }},
    {"func2 length -1", [](uint8_t *o) { return func2(o, in, -1, key, 8); }},
    {"func2 length -7", [](uint8_t *o) { return func2(o, in, -7, key, 16); }},
    {"func2 length -8", [](uint8_t *o) { return func2(o, in, -8, key, 8); }},
    {"func2 length -9", [](uint8_t *o) { return func2(o, in, -9, key, 8); }},
    {"func2 most negative length", [](uint8_t *o) { return func2(o, in, INT32_MIN, key, 16); }},
    {"func2 length 2^31 - 7", [](uint8_t *o) { return func2(o, in, INT32_MAX - 6, key, 16); }},
    {"func2 length 2^31 - 1", [](uint8_t *o) { return func2(o, in, INT32_MAX, key, 8); }},
    // func1 and func2: key lengths
    {"func1 key length -1", [](uint8_t *o) { return func1(o, in, 8, key, -1); }},
    {"func1 most negative key length", [](uint8_t *o) { return func1(o, in, 8, key, INT32_MIN); }},
    {"func2 key length -1", [](uint8_t *o) { return func2(o, in, 8, key, -1); }},
    {"func2 most negative key length", [](uint8_t *o) { return func2(o, in, 8, key, INT32_MIN); }},
    // func3: lengths that do not match
    {"func3 a longer than b + c", [](uint8_t *o) { return func3(o, data, 3, data, 1, data, 1); }},
    {"func3 a shorter than b + c", [](uint8_t *o) { return func3(o, data, 1, data, 1, data, 1); }},
    {"func3 a empty, b not", [](uint8_t *o) { return func3(o, data, 0, data, 1, data, 0); }},
    {"func3 a empty, c not", [](uint8_t *o) { return func3(o, data, 0, data, 0, data, 1); }},
    {"func3 total past 2^31 - 1",
     [](uint8_t *o) { return func3(o, data, 0x40000000, data, 0x20000000, data, 0x20000000); }},
    {"func3 total 2^31",
     [](uint8_t *o) { return func3(o, data, 0x40000000, data, 0x40000000, data, 0); }},
    // func3: negative lengths, alone and adding up to a match
    {"func3 negative a_len", [](uint8_t *o) { return func3(o, data, -2, data, -1, data, -1); }},
    {"func3 negative b_len", [](uint8_t *o) { return func3(o, data, 0, data, -1, data, 1); }},
    {"func3 negative c_len", [](uint8_t *o) { return func3(o, data, 0, data, 1, data, -1); }},
    {"func3 a_len -1 alone", [](uint8_t *o) { return func3(o, data, -1, data, 0, data, 0); }},
    {"func3 most negative lengths",
     [](uint8_t *o) { return func3(o, data, INT32_MIN, data, INT32_MIN, data, 0); }},
    {"func3 wrapping sum", [](uint8_t *o) { return func3(o, data, 2, data, INT32_MAX, data, INT32_MIN + 3); }},
    // b_len + c_len wraps to INT32_MIN in 32 bits, "matching" a_len.
    {"func3 most negative a_len, b + c wrapping to it",
     [](uint8_t *o) { return func3(o, data, INT32_MIN, data, 0x40000000, data, 0x40000000); }},
    // func3: pointers
    {"func3 null out", [](uint8_t *) { return func3(nullptr, data, 2, data, 1, data, 1); }},
    {"func3 null out, empty inputs", [](uint8_t *) { return func3(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
    {"func3 null a", [](uint8_t *o) { return func3(o, nullptr, 2, data, 1, data, 1); }},
    {"func3 null b", [](uint8_t *o) { return func3(o, data, 2, nullptr, 1, data, 1); }},
    {"func3 null c", [](uint8_t *o) { return func3(o, data, 2, data, 1, nullptr, 1); }},
    // func4 and func5
    {"func4 null out", [](uint8_t *) { return func4(nullptr); }},
    {"func5 null out", [](uint8_t *) { return func5(nullptr); }},
};

// The checks are EXPECT, not ASSERT, so a failing row is reported and the remaining rows still
// run.
TEST(BadCalls, AreRefusedWithNothingWritten)
{
    for (const BadCall &c : kBadCalls) {
        // All rows fail on the same source lines, so without this trace a message would not tell
        // which call was accepted.
        SCOPED_TRACE(c.name);
        // Built anew for each row, so bytes written by one bad call cannot show up as a failure of
        // the next. The fill is nonzero so that a call that clears its output is noticed.
        Guarded out(64, 0xEE);
        EXPECT_EQ(0, c.call(out.data()));
        // Compared as hex text, so a failure prints the bytes that changed.
        EXPECT_EQ(to_hex(Bytes(64, 0xEE)), to_hex(out.contents()));
        // The comparison above covers only the 64 bytes of the buffer; this one covers writes
        // beyond them.
        EXPECT_TRUE(out.tail_intact());
    }
}

}  // namespace
