// func3 when the heap refuses: built against a copy of the module whose
// allocator calls come here, so that any one request can be made to fail.
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "support.h"
#include "zelmari.h"

namespace {
int requests = 0;
int fail_request = 0;  // 1-based; 0 never fails
// Holds blocks handed out and not yet released, so an empty set after a call means each one came
// back.
std::set<void *> outstanding;
}  // namespace

void *zelmari_seam_malloc(size_t size)
{
    // Counting comes before the comparison, so a refused request is counted too: with fail_request
    // 2, the first succeeds and the second gets null.
    if (++requests == fail_request) return nullptr;
    void *block = std::malloc(size);
    if (block) outstanding.insert(block);
    return block;
}

void zelmari_seam_free(void *block)
{
    // erase returns 0 for a foreign or already released pointer, which fails the check; null is
    // skipped because free accepts it.
    if (block) EXPECT_EQ(1u, outstanding.erase(block)) << "released a block it did not obtain";
    std::free(block);
}

namespace {

TEST(Heap, EachOfTheThreeRequestsFailingIsRefusedCleanly)
{
    const Bytes a = text("ab"), b = text("c"), c = text("d");
    // Pass 0 refuses nothing and pins the count at three, so passes 1 to 3 cover each request.
    for (int failing = 0; failing <= 3; ++failing) {
        SCOPED_TRACE(failing ? "request " + std::to_string(failing) + " fails" : "no request fails");
        requests = 0;
        fail_request = failing;
        Guarded out(8, 0xEE);
        const int32_t result = func3(out.data(), a.data(), 2, b.data(), 1, c.data(), 1);
        if (failing) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(to_hex(Bytes(8, 0xEE)), to_hex(out.contents()));
        } else {
            EXPECT_EQ(1, result);
            EXPECT_EQ("94 2f 7a 27 2b d6 ce 74", to_hex(out.contents()));
            EXPECT_EQ(3, requests);
        }
        EXPECT_TRUE(out.tail_intact());
        EXPECT_TRUE(outstanding.empty()) << outstanding.size() << " blocks not released";
        outstanding.clear();
    }
    // This global outlives the test; a leftover 3 could refuse a later test's third request.
    fail_request = 0;
}

TEST(Heap, RefusedArgumentsObtainNothing)
{
    requests = 0;
    const Bytes d = pattern(4, 1);
    uint8_t out[8];
    EXPECT_EQ(0, func3(out, d.data(), 3, d.data(), 1, d.data(), 1));
    EXPECT_EQ(0, func3(out, d.data(), -1, d.data(), 0, d.data(), -1));
    EXPECT_EQ(0, func3(nullptr, d.data(), 2, d.data(), 1, d.data(), 1));
    // A zero result alone would not reveal a block obtained and then released.
    EXPECT_EQ(0, requests);
}

}  // namespace
