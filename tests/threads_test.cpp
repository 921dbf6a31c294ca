// func3, func4 and func5 keep no state: called from many threads at once they
// give exactly what they give one call at a time. Run under ThreadSanitizer.
#include <atomic>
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

}  // namespace
