// func3, func4 and func5 keep no state: called from many threads at once they
// give exactly what they give one call at a time. func1 and func2 share the
// cipher's state: called at once, each call either gives what it gives alone
// or is refused, writing nothing. Run under ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zelmari.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

struct Input { Bytes a, b, c; };

std::vector<Input> inputs()
{
    std::vector<Input> v;
    for (uint32_t i = 0; i < 16; ++i) {
        const size_t b_len = i % 5, c_len = i % 7;
        v.push_back({pattern(b_len + c_len, i), pattern(b_len, i + 100), pattern(c_len, i + 200)});
    }
    return v;
}

Bytes digest(const Input &in)
{
    Bytes out(8);
    func3(out.data(), in.a.data(), static_cast<int32_t>(in.a.size()), in.b.data(),
          static_cast<int32_t>(in.b.size()), in.c.data(), static_cast<int32_t>(in.c.size()));
    return out;
}

TEST(Threads, StatelessExportsAgreeWithSerialCalls)
{
    const std::vector<Input> in = inputs();
    std::vector<Bytes> want;
    for (const Input &x : in) want.push_back(digest(x));
    Bytes value_a(8), value_b(8);
    ASSERT_EQ(1, func4(value_a.data()));
    ASSERT_EQ(1, func5(value_b.data()));

    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                const size_t k = static_cast<size_t>(t + r) % in.size();
                if (digest(in[k]) != want[k]) ++mismatches;
                Bytes a(8), b(8);
                if (func4(a.data()) != 1 || a != value_a) ++mismatches;
                if (func5(b.data()) != 1 || b != value_b) ++mismatches;
            }
        });
    }
    go = true;
    for (auto &th : threads) th.join();
    EXPECT_EQ(0, mismatches.load());
}

// Two threads, each with its own key, mode and direction, on buffers long
// enough that their calls overlap. A refused call must leave its output as it
// was; an accepted one must hold exactly the serial answer.
TEST(Threads, OverlappingCipherCallsAreRightOrRefused)
{
    struct Caller {
        const char *name;
        Bytes key;
        bool decrypt;
    };
    const Caller callers[] = {
        {"func1, 8-byte key", pattern(8, 1), false},
        {"func2, 16-byte key", pattern(16, 2), true},
    };
    constexpr size_t kLength = 16384;
    constexpr int kCalls = 100;
    const Bytes input = pattern(kLength, 3);
    const uint8_t kUntouched = 0xA5;

    auto call = [&input](const Caller &c, uint8_t *out) {
        const auto fn = c.decrypt ? func2 : func1;
        return fn(out, input.data(), static_cast<int32_t>(input.size()), c.key.data(),
                  static_cast<int32_t>(c.key.size()));
    };
    std::vector<Bytes> want;
    for (const Caller &c : callers) {
        Bytes out(kLength);
        ASSERT_EQ(1, call(c, out.data())) << c.name;
        want.push_back(out);
    }

    std::atomic<int> wrong{0}, refused{0};
    std::atomic<bool> go{false};
    std::vector<std::string> first_fault(2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            Bytes out(kLength);
            for (int n = 0; n < kCalls; ++n) {
                std::fill(out.begin(), out.end(), kUntouched);
                const int32_t result = call(callers[t], out.data());
                const bool untouched = std::all_of(out.begin(), out.end(),
                                                   [=](uint8_t b) { return b == kUntouched; });
                const bool right = result == 1 ? out == want[t] : result == 0 && untouched;
                if (result == 0) ++refused;
                if (!right && wrong++ == 0) {
                    const Bytes &expected = result == 1 ? want[t] : Bytes(kLength, kUntouched);
                    size_t at = 0;
                    while (at + 8 < kLength && std::equal(out.begin() + at, out.begin() + at + 8,
                                                          expected.begin() + at))
                        at += 8;
                    first_fault[t] = std::string(callers[t].name) + ": call " + std::to_string(n) +
                                     " returned " + std::to_string(result) + "; at byte " + std::to_string(at) +
                                     " wanted " + to_hex(expected.data() + at, 8) + ", got " +
                                     to_hex(out.data() + at, 8) + "\n";
                }
            }
        });
    }
    go = true;
    for (auto &th : threads) th.join();
    EXPECT_EQ(0, wrong.load()) << first_fault[0] << first_fault[1];
    std::printf("%d of %d calls overlapped another and were refused\n", refused.load(), 2 * kCalls);

    // Once both are done, nothing is left held: the next call is accepted.
    Bytes out(kLength);
    EXPECT_EQ(1, call(callers[0], out.data()));
    EXPECT_EQ(want[0], out);
}

// Two threads take turns, each call starting once the other's has returned.
// The turn is passed with relaxed atomics, which order nothing, so the only
// thing that orders one call's use of the cipher state before the next is
// the library's own busy flag: taken with acquire and given back with
// release, it makes every hand-over a happens-before edge, and
// ThreadSanitizer reports the state as raced on the first hand-over when
// either side is weaker. Every call must be accepted and right.
TEST(Threads, CallsTakingTurnsHandTheStateOver)
{
    constexpr int kTurns = 400;
    const Bytes input = pattern(64, 11);
    const Bytes keys[2] = {pattern(8, 12), pattern(16, 13)};
    Bytes want[2];
    for (int t = 0; t < 2; ++t) {
        want[t].resize(input.size());
        ASSERT_EQ(1, func1(want[t].data(), input.data(), static_cast<int32_t>(input.size()), keys[t].data(),
                           static_cast<int32_t>(keys[t].size())));
    }
    std::atomic<int> turn{0};
    std::atomic<int> wrong[2] = {0, 0}, refused[2] = {0, 0};
    auto player = [&](int me) {
        Bytes out(input.size());
        for (int n = 0; n < kTurns; ++n) {
            while (turn.load(std::memory_order_relaxed) != me) std::this_thread::yield();
            // A refusal here can only mean the other call's release is not
            // yet visible; the flag must still be free soon after.
            int32_t result;
            while ((result = func1(out.data(), input.data(), static_cast<int32_t>(input.size()), keys[me].data(),
                                   static_cast<int32_t>(keys[me].size()))) == 0) {
                refused[me].fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
            if (out != want[me]) wrong[me].fetch_add(1, std::memory_order_relaxed);
            turn.store(1 - me, std::memory_order_relaxed);
        }
    };
    std::thread other(player, 1);
    player(0);
    other.join();
    EXPECT_EQ(0, wrong[0].load()) << "8-byte key: calls with wrong bytes";
    EXPECT_EQ(0, wrong[1].load()) << "16-byte key: calls with wrong bytes";
    std::printf("%d and %d retries after a refusal\n", refused[0].load(), refused[1].load());
}

}  // namespace
