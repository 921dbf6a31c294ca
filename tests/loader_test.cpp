// Loads the built library as a host does and calls it through the pointers
// it hands back, by name and (on Windows) by ordinal.
#include <gtest/gtest.h>

#include "support.h"
#include "zelmari.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using CipherFn = int32_t(ZELMARI_CALL *)(uint8_t *, const uint8_t *, int32_t, const uint8_t *, int32_t);
using DigestFn = int32_t(ZELMARI_CALL *)(uint8_t *, const uint8_t *, int32_t, const uint8_t *, int32_t,
                                         const uint8_t *, int32_t);
using ValueFn = int32_t(ZELMARI_CALL *)(uint8_t *);

// Order matters: entry i is expected at ordinal i + 1, and the known-answer test casts each entry
// to a signature by its index, so "func3" at index 2 is called as a DigestFn.
const char *const kNames[5] = {"func1", "func2", "func3", "func4", "func5"};

// Holds the library open for its own lifetime, so pointers from the lookups must not be called
// after it is destroyed. A failed load leaves a null handle, which callers check through loaded()
// before any lookup.
class Library {
public:
    Library()
    {
#if defined(_WIN32)
        handle_ = LoadLibraryA(ZELMARI_LIBRARY_PATH);
#else
        // RTLD_NOW makes an unresolved function reference fail here instead of at the first call;
        // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
        // later.
        handle_ = dlopen(ZELMARI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Library()
    {
#if defined(_WIN32)
        if (handle_) FreeLibrary(handle_);
#else
        if (handle_) dlclose(handle_);
#endif
    }
    bool loaded() const { return handle_ != nullptr; }
    void *by_name(const char *name) const
    {
#if defined(_WIN32)
        return reinterpret_cast<void *>(GetProcAddress(handle_, name));
#else
        return dlsym(handle_, name);
#endif
    }
#if defined(_WIN32)
    void *by_ordinal(int ordinal) const
    {
        // The ordinal travels in the low word of the name pointer; GetProcAddress takes a pointer
        // whose high word is zero as an ordinal, not a string.
        return reinterpret_cast<void *>(GetProcAddress(handle_, MAKEINTRESOURCEA(ordinal)));
    }
#endif

private:
#if defined(_WIN32)
    HMODULE handle_;
#else
    void *handle_;
#endif
};

TEST(Loader, ExportsResolveByNameAndOrdinal)
{
    Library lib;
    // The fatal form leaves the test here, so no lookup runs on a null handle.
    ASSERT_TRUE(lib.loaded()) << ZELMARI_LIBRARY_PATH;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kNames[i]);
        void *named = lib.by_name(kNames[i]);
        EXPECT_NE(nullptr, named);
#if defined(_WIN32)
        EXPECT_EQ(named, lib.by_ordinal(i + 1)) << "ordinal " << i + 1;
#endif
    }
    // Internal routines stay out of reach.
    for (const char *hidden : {"Des_Go", "SetKey", "APHash", "com_encrypt_buf", "EncryptBuf", "DES"})
        EXPECT_EQ(nullptr, lib.by_name(hidden)) << hidden;
}

TEST(Loader, ResolvedFunctionsGiveTheKnownAnswers)
{
    Library lib;
    ASSERT_TRUE(lib.loaded()) << ZELMARI_LIBRARY_PATH;
    // The key length passed below is 0, so this byte only supplies a non-null key pointer.
    const uint8_t key = 0;
    const Bytes plain = text("abcdefgh"), cipher = from_hex("7c 74 8c 2b 3c f4 6d 48");

    // Off Windows there are no ordinals, so both passes resolve by name.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "by ordinal" : "by name");
        auto resolve = [&](int i) {
#if defined(_WIN32)
            return pass ? lib.by_ordinal(i + 1) : lib.by_name(kNames[i]);
#else
            (void)pass;
            return lib.by_name(kNames[i]);
#endif
        };
        auto enc = reinterpret_cast<CipherFn>(resolve(0));
        auto dec = reinterpret_cast<CipherFn>(resolve(1));
        auto dig = reinterpret_cast<DigestFn>(resolve(2));
        auto va = reinterpret_cast<ValueFn>(resolve(3));
        auto vb = reinterpret_cast<ValueFn>(resolve(4));
        // Stops before a null pointer could be called.
        ASSERT_TRUE(enc && dec && dig && va && vb);

        Guarded out(8), back(8), digest(8), a(8), b(8);
        EXPECT_EQ(1, enc(out.data(), plain.data(), 8, &key, 0));
        EXPECT_EQ(to_hex(cipher), to_hex(out.contents()));
        // Deciphers the expected constant rather than enc's output, so a fault in enc cannot carry
        // over into this check.
        EXPECT_EQ(1, dec(back.data(), cipher.data(), 8, &key, 0));
        EXPECT_EQ(to_hex(plain), to_hex(back.contents()));

        const Bytes ab = text("ab"), c = text("c"), d = text("d");
        EXPECT_EQ(1, dig(digest.data(), ab.data(), 2, c.data(), 1, d.data(), 1));
        EXPECT_EQ("94 2f 7a 27 2b d6 ce 74", to_hex(digest.contents()));

        EXPECT_EQ(1, va(a.data()));
        EXPECT_EQ(to_hex(from_hex(ZELMARI_TEST_VALUE_A)), to_hex(a.contents()));
        EXPECT_EQ(1, vb(b.data()));
        EXPECT_EQ(to_hex(from_hex(ZELMARI_TEST_VALUE_B)), to_hex(b.contents()));
        for (Guarded *g : {&out, &back, &digest, &a, &b}) EXPECT_TRUE(g->tail_intact());
    }
}

}  // namespace
