// diagdes: the whole of zelmari's logic.
//
// The cipher works on bit arrays of one bool per bit, bit i of a byte string
// being bit (i % 8) of byte (i / 8), least significant first. It applies the
// standard DES tables to arrays numbered that way, writes each S-box result
// least significant bit first and skips the final exchange of the halves, so
// its output is its own and not that of published DES. The routines that
// work on elements have a plain loop and, for processors with SSSE3, a
// version that handles sixteen elements per register, chosen at run time;
// both give the same results. The vector routines that work in registers
// write the working arrays as the plain ones leave them, except the scratch
// Tmp, which holds nothing from one use to the next.
//
// All cipher state is module-wide and unlocked: one func1/func2 call at a
// time. The digest and the value exports keep no state.

#include "diagdes.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "zelmari_settings.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

// FIPS 46-3, initial permutation IP.
constexpr uint8_t IP_Table[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
};

// FIPS 46-3, inverse initial permutation IP^-1.
constexpr uint8_t IPR_Table[64] = {
    40, 8, 48, 16, 56, 24, 64, 32,
    39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41,  9, 49, 17, 57, 25,
};

// FIPS 46-3, E bit-selection table.
constexpr uint8_t E_Table[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1,
};

// FIPS 46-3, permutation P.
constexpr uint8_t P_Table[32] = {
    16,  7, 20, 21,
    29, 12, 28, 17,
     1, 15, 23, 26,
     5, 18, 31, 10,
     2,  8, 24, 14,
    32, 27,  3,  9,
    19, 13, 30,  6,
    22, 11,  4, 25,
};

// FIPS 46-3, permuted choice 1 (PC-1).
constexpr uint8_t PC1_Table[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
};

// FIPS 46-3, permuted choice 2 (PC-2).
constexpr uint8_t PC2_Table[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// FIPS 46-3, schedule of left shifts, iterations 1 to 16.
constexpr uint8_t LOOP_Table[16] = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1,
};

// FIPS 46-3, primitive functions S1 to S8, [box][row][column].
constexpr uint8_t S_Box[8][4][16] = {
    {   // S1
        {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7},
        { 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8},
        { 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0},
        {15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    },
    {   // S2
        {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10},
        { 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5},
        { 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15},
        {13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    },
    {   // S3
        {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8},
        {13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1},
        {13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7},
        { 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    },
    {   // S4
        { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15},
        {13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9},
        {10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4},
        { 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    },
    {   // S5
        { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9},
        {14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6},
        { 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14},
        {11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    },
    {   // S6
        {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11},
        {10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8},
        { 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6},
        { 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    },
    {   // S7
        { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1},
        {13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6},
        { 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2},
        { 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    },
    {   // S8
        {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7},
        { 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2},
        { 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8},
        { 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
    },
};

// Build settings: the two handed-out values and the staged key.
static const uint8_t value_a[8] = {ZELMARI_VALUE_A_BYTES};
static const uint8_t value_b[8] = {ZELMARI_VALUE_B_BYTES};
static const uint8_t staging_key[15] = {ZELMARI_STAGING_KEY_BYTES};

// ---------------------------------------------------------------------------
// Cipher state (zero at load, written by every call before it is read)
// ---------------------------------------------------------------------------

bool Tmp[256];
uint8_t deskey[16];
bool SubKey[2][16][48];
bool Is3DES;

// Working arrays of the key schedule and the block transform. Each belongs
// to one routine (K to SetSubKey, M and tmp to DES, MR_temp to F_func) and
// to that routine's vector path, which is why they live at file scope.
static bool K[64];
static bool *const KL = &K[0];   // C, 28 elements
static bool *const KR = &K[28];  // D, 28 elements
static bool M[64];
static bool tmp[32];
static bool *const Li = &M[0];
static bool *const Ri = &M[32];
static bool MR_temp[48];

// ---------------------------------------------------------------------------
// Engine paths
// ---------------------------------------------------------------------------

// The plain path runs on any processor. The vector path needs SSSE3, which
// neither the i686 nor the x86-64 baseline includes, so it is compiled per
// function for that target and taken only when CPUID reports it. The choice
// is made on first use and kept: CPUID is slow under some hypervisors.
#if defined(__i386__) || defined(__x86_64__)
#define ZELMARI_HAVE_SSSE3 1
#include <cpuid.h>
#include <immintrin.h>
// Kept out of line: clang 14 otherwise inlines them into their callers,
// which are built for the baseline, and then fails to compile the result.
#define ZELMARI_SSSE3 __attribute__((target("ssse3"), noinline))
#define ZELMARI_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline
#else
#define ZELMARI_HAVE_SSSE3 0
#endif

static EnginePath engine_path;  // zero until chosen

static bool cpu_has_ssse3()
{
#if ZELMARI_HAVE_SSSE3
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    return (d & bit_SSE2) != 0 && (c & bit_SSSE3) != 0;
#else
    return false;
#endif
}

bool EnginePathSupported(EnginePath path)
{
    switch (path) {
    case EnginePath::plain: return true;
    case EnginePath::ssse3: return cpu_has_ssse3();
    }
    return false;
}

bool ForceEnginePath(EnginePath path)
{
    if (!EnginePathSupported(path))
        return false;
    engine_path = path;
    return true;
}

EnginePath ActiveEnginePath()
{
    if (engine_path != EnginePath::plain && engine_path != EnginePath::ssse3)
        engine_path = cpu_has_ssse3() ? EnginePath::ssse3 : EnginePath::plain;
    return engine_path;
}

static inline bool use_ssse3()
{
#if ZELMARI_HAVE_SSSE3
    return ActiveEnginePath() == EnginePath::ssse3;
#else
    return false;
#endif
}

#if ZELMARI_HAVE_SSSE3
// ---------------------------------------------------------------------------
// Vector path: sixteen elements per register
// ---------------------------------------------------------------------------

// A permutation table as byte shuffles, worked out from the table when the
// library is compiled. Output elements 16c..16c+15 are the OR of sixteen-lane
// shuffles of the input's registers r = 0..3 (elements 16r..16r+15); lane k
// of lane[c][r] picks lane table[16c+k]-1-16r of register r, or is 0x80,
// which makes the shuffle write zero there.
struct Shuffle {
    alignas(16) uint8_t lane[4][4][16];
};

constexpr Shuffle make_shuffle(const uint8_t *table, int count)
{
    Shuffle s{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 16; ++k) {
                const int i = 16 * c + k;
                const int from = i < count ? table[i] - 1 - 16 * r : -1;
                s.lane[c][r][k] = from >= 0 && from < 16 ? static_cast<uint8_t>(from) : 0x80;
            }
    return s;
}

constexpr Shuffle kIP = make_shuffle(IP_Table, 64);
constexpr Shuffle kIPR = make_shuffle(IPR_Table, 64);
constexpr Shuffle kE = make_shuffle(E_Table, 48);
constexpr Shuffle kP = make_shuffle(P_Table, 32);
constexpr Shuffle kPC1 = make_shuffle(PC1_Table, 56);
constexpr Shuffle kPC2 = make_shuffle(PC2_Table, 48);

// Elements taken straight from key or block bytes: element i is bit
// mask[i] of byte[i]. A byte shuffle spreads the bytes, AND keeps the bit,
// and an unsigned minimum with 1 turns what is left into 0 or 1.

// Which key bit (0-based, LSB-first) element j of subkey i is: PC-2 picks
// from C and D, which have turned left by the sum of the shifts so far, and
// PC-1 filled them from the key.
constexpr int subkey_source(int i, int j)
{
    int turned = 0;
    for (int r = 0; r <= i; ++r) turned += LOOP_Table[r];
    const int q = PC2_Table[j] - 1;            // element of C (0..27) or D (28..55)
    const int half = q < 28 ? 0 : 28;
    const int before = half + (q - half + turned) % 28;
    return PC1_Table[before] - 1;
}

// Subkeys 0..15, three registers of 16 elements each.
struct SubkeyPicks {
    alignas(16) uint8_t byte[16][3][16];
    alignas(16) uint8_t mask[16][3][16];
};

constexpr SubkeyPicks make_subkey_source()
{
    SubkeyPicks p{};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 48; ++j) {
            const int bit = subkey_source(i, j);
            p.byte[i][j / 16][j % 16] = static_cast<uint8_t>(bit >> 3);
            p.mask[i][j / 16][j % 16] = static_cast<uint8_t>(1u << (bit & 7));
        }
    return p;
}

// The same for whole arrays of 64 elements: K after PC-1 (whose last eight
// elements are still the key's last byte, as ByteToBit left them), and M
// after IP.
struct WidePicks {
    alignas(16) uint8_t byte[4][16];
    alignas(16) uint8_t mask[4][16];
};

constexpr WidePicks make_wide_picks(const uint8_t *table, int count)
{
    WidePicks p{};
    for (int i = 0; i < 64; ++i) {
        const int bit = i < count ? table[i] - 1 : i;
        p.byte[i / 16][i % 16] = static_cast<uint8_t>(bit >> 3);
        p.mask[i / 16][i % 16] = static_cast<uint8_t>(1u << (bit & 7));
    }
    return p;
}

constexpr SubkeyPicks kSubkeyPicks = make_subkey_source();
constexpr WidePicks kPC1Picks = make_wide_picks(PC1_Table, 56);
constexpr WidePicks kIPPicks = make_wide_picks(IP_Table, 64);

// S-box results as elements: entry [b][x] holds the four elements of box b's
// value for the six inputs x (x0 in bit 0 .. x5 in bit 5), least significant
// bit first, in lanes 4(b % 4)..4(b % 4)+3 and zero elsewhere, so that four
// boxes OR together into one register of output.
struct SElements {
    alignas(16) uint8_t lane[8][64][16];
};

constexpr SElements make_s_elements()
{
    SElements s{};
    for (int b = 0; b < 8; ++b)
        for (int x = 0; x < 64; ++x) {
            const int row = 2 * (x & 1) + ((x >> 5) & 1);
            const int column = 8 * ((x >> 1) & 1) + 4 * ((x >> 2) & 1) + 2 * ((x >> 3) & 1) + ((x >> 4) & 1);
            const int v = S_Box[b][row][column];
            for (int k = 0; k < 4; ++k)
                s.lane[b][x][4 * (b % 4) + k] = static_cast<uint8_t>((v >> k) & 1);
        }
    return s;
}

constexpr SElements kS = make_s_elements();

ZELMARI_SSSE3_INLINE __m128i load16(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

ZELMARI_SSSE3_INLINE void store16(void *p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

ZELMARI_SSSE3_INLINE __m128i lanes(const uint8_t (&row)[16])
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(row));
}

// Sixteen output elements from up to four input registers.
template <int Sources>
ZELMARI_SSSE3_INLINE __m128i shuffle_chunk(const __m128i *in, const uint8_t (&lane)[4][16])
{
    __m128i v = _mm_shuffle_epi8(in[0], lanes(lane[0]));
    if constexpr (Sources > 1) v = _mm_or_si128(v, _mm_shuffle_epi8(in[1], lanes(lane[1])));
    if constexpr (Sources > 2) v = _mm_or_si128(v, _mm_shuffle_epi8(in[2], lanes(lane[2])));
    if constexpr (Sources > 3) v = _mm_or_si128(v, _mm_shuffle_epi8(in[3], lanes(lane[3])));
    return v;
}

// Elements picked out of up to 16 bytes held in one register.
ZELMARI_SSSE3_INLINE __m128i pick_bits(__m128i bytes, const uint8_t (&byte)[16], const uint8_t (&mask)[16])
{
    const __m128i m = lanes(mask);
    const __m128i v = _mm_and_si128(_mm_shuffle_epi8(bytes, lanes(byte)), m);
    return _mm_min_epu8(v, _mm_set1_epi8(1));
}

// Element 0 or 1 to a bit of a 16-bit mask, element 0 in bit 0.
ZELMARI_SSSE3_INLINE uint32_t gather16(__m128i elements)
{
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(elements, 7)));
}

// Box b's output for the six elements in the low bits of x.
ZELMARI_SSSE3_INLINE __m128i box(int b, uint32_t x)
{
    return lanes(kS.lane[b][x & 63]);
}

// S_func on elements in registers: 48 in, 32 out.
ZELMARI_SSSE3_INLINE void s_layer(const __m128i *in, __m128i *out)
{
    const uint32_t lo = gather16(in[0]) | gather16(in[1]) << 16;  // elements 0..31
    const uint32_t hi = gather16(in[2]);                          // elements 32..47
    out[0] = _mm_or_si128(_mm_or_si128(box(0, lo), box(1, lo >> 6)),
                          _mm_or_si128(box(2, lo >> 12), box(3, lo >> 18)));
    out[1] = _mm_or_si128(_mm_or_si128(box(4, lo >> 24), box(5, lo >> 30 | hi << 2)),
                          _mm_or_si128(box(6, hi >> 4), box(7, hi >> 10)));
}

// F_func on a half in registers; the expanded, keyed half is left in MR_temp
// when asked, as the plain path leaves it.
template <bool KeepState>
ZELMARI_SSSE3_INLINE void f_round(const __m128i *half, const bool *subkey, __m128i *out)
{
    __m128i x[3];
    for (int c = 0; c < 3; ++c)
        x[c] = _mm_xor_si128(shuffle_chunk<2>(half, kE.lane[c]), load16(subkey + 16 * c));
    if constexpr (KeepState)
        for (int c = 0; c < 3; ++c) store16(MR_temp + 16 * c, x[c]);
    __m128i s[2];
    s_layer(x, s);
    out[0] = shuffle_chunk<2>(s, kP.lane[0]);
    out[1] = shuffle_chunk<2>(s, kP.lane[1]);
}

static ZELMARI_SSSE3 void ByteToBit_ssse3(bool *out, const uint8_t *in, int32_t bits)
{
    alignas(16) static constexpr uint8_t spread[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    alignas(16) static constexpr uint8_t mask[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    int32_t i = 0;
    for (; i + 16 <= bits; i += 16) {
        const __m128i two = _mm_cvtsi32_si128(in[i >> 3] | in[(i >> 3) + 1] << 8);
        store16(out + i, pick_bits(two, spread, mask));
    }
    for (; i < bits; ++i)
        out[i] = (in[i >> 3] >> (i & 7)) & 1;
}

static ZELMARI_SSSE3 void BitToByte_ssse3(uint8_t *out, const bool *in, int32_t bits)
{
    int32_t i = 0;
    for (; i + 16 <= bits; i += 16) {
        const uint32_t m = gather16(load16(in + i));
        out[i >> 3] = static_cast<uint8_t>(m);
        out[(i >> 3) + 1] = static_cast<uint8_t>(m >> 8);
    }
    std::memset(out + (i >> 3), 0, static_cast<size_t>((bits >> 3) - (i >> 3)));
    for (; i < bits; ++i)
        out[i >> 3] |= static_cast<uint8_t>(in[i] << (i & 7));
}

static ZELMARI_SSSE3 void Xor_ssse3(bool *a, const bool *b, int32_t count)
{
    int32_t i = 0;
    for (; i + 16 <= count; i += 16)
        store16(a + i, _mm_xor_si128(load16(a + i), load16(b + i)));
    for (; i < count; ++i)
        a[i] = a[i] ^ b[i];
}

// A permutation through its shuffles. The input is in registers before
// anything is stored, so out may be in; the result goes to Tmp as well, as
// the plain gather leaves it.
template <int Sources, int Chunks>
ZELMARI_SSSE3_INLINE void shuffle_array(bool *out, const bool *in, const Shuffle &sh, int32_t count,
                                        int32_t in_length)
{
    __m128i src[4];
    for (int r = 0; r < Sources; ++r)
        src[r] = 16 * r + 16 <= in_length ? load16(in + 16 * r)
                                          : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 16 * r));
    __m128i res[Chunks];
    for (int c = 0; c < Chunks; ++c)
        res[c] = shuffle_chunk<Sources>(src, sh.lane[c]);
    for (int c = 0; c < Chunks; ++c) {
        if (16 * c + 16 <= count) {
            store16(Tmp + 16 * c, res[c]);
            store16(out + 16 * c, res[c]);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(Tmp + 16 * c), res[c]);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16 * c), res[c]);
        }
    }
}

// The module's own tables, applied whole; false for any other table or
// count, which the plain loop handles.
static ZELMARI_SSSE3 bool Transform_ssse3(bool *out, const bool *in, const uint8_t *table, int32_t count)
{
    if (table == IP_Table && count == 64) shuffle_array<4, 4>(out, in, kIP, 64, 64);
    else if (table == IPR_Table && count == 64) shuffle_array<4, 4>(out, in, kIPR, 64, 64);
    else if (table == E_Table && count == 48) shuffle_array<2, 3>(out, in, kE, 48, 32);
    else if (table == P_Table && count == 32) shuffle_array<2, 2>(out, in, kP, 32, 32);
    else if (table == PC1_Table && count == 56) shuffle_array<4, 4>(out, in, kPC1, 56, 64);
    else if (table == PC2_Table && count == 48) shuffle_array<4, 3>(out, in, kPC2, 48, 56);
    else return false;
    return true;
}

static ZELMARI_SSSE3 void S_func_ssse3(bool *out, const bool *in)
{
    const __m128i x[3] = {load16(in), load16(in + 16), load16(in + 32)};
    __m128i s[2];
    s_layer(x, s);
    store16(out, s[0]);
    store16(out + 16, s[1]);
}

static ZELMARI_SSSE3 void F_func_ssse3(bool *half, const bool *subkey)
{
    const __m128i h[2] = {load16(half), load16(half + 16)};
    __m128i f[2];
    f_round<true>(h, subkey, f);
    store16(half, f[0]);
    store16(half + 16, f[1]);
}

// Each subkey straight from the key bytes (PC-1, the turns so far and PC-2
// folded into one pick per element); K is left as the rotations leave it,
// back where PC-1 put it after turning 28 places.
static ZELMARI_SSSE3 void SetSubKey_ssse3(bool (*schedule)[48], const uint8_t *key8)
{
    const __m128i key = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(key8));
    for (int c = 0; c < 4; ++c)
        store16(K + 16 * c, pick_bits(key, kPC1Picks.byte[c], kPC1Picks.mask[c]));
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            store16(&schedule[i][16 * c], pick_bits(key, kSubkeyPicks.byte[i][c], kSubkeyPicks.mask[i][c]));
}

// One round on the block in registers. The last one leaves tmp and
// MR_temp as the plain path does.
template <bool Decipher, bool Last>
ZELMARI_SSSE3_INLINE void des_round(__m128i *l, __m128i *r, const bool *subkey)
{
    __m128i *const half = Decipher ? l : r;   // the half F_func works on
    __m128i *const other = Decipher ? r : l;
    const __m128i saved[2] = {half[0], half[1]};
    __m128i f[2];
    f_round<Last>(half, subkey, f);
    if constexpr (Last) {
        store16(tmp, saved[0]);
        store16(tmp + 16, saved[1]);
    }
    half[0] = _mm_xor_si128(f[0], other[0]);
    half[1] = _mm_xor_si128(f[1], other[1]);
    other[0] = saved[0];
    other[1] = saved[1];
}

// h[0..1] is Li, h[2..3] is Ri.
template <bool Decipher>
ZELMARI_SSSE3_INLINE void des_rounds(__m128i *h, const bool (*schedule)[48])
{
    __m128i l[2] = {h[0], h[1]}, r[2] = {h[2], h[3]};
#pragma GCC unroll 15
    for (int n = 0; n < 15; ++n)
        des_round<Decipher, false>(l, r, schedule[Decipher ? 15 - n : n]);
    des_round<Decipher, true>(l, r, schedule[Decipher ? 0 : 15]);
    h[0] = l[0];
    h[1] = l[1];
    h[2] = r[0];
    h[3] = r[1];
}

static ZELMARI_SSSE3 void DES_ssse3(uint8_t *out, const uint8_t *in, const bool (*schedule)[48], bool decipher)
{
    // ByteToBit and IP in one: each element of M after IP is a bit of in.
    const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in));
    __m128i h[4];
    for (int c = 0; c < 4; ++c)
        h[c] = pick_bits(block, kIPPicks.byte[c], kIPPicks.mask[c]);
    if (decipher)
        des_rounds<true>(h, schedule);
    else
        des_rounds<false>(h, schedule);
    __m128i m[4];
    for (int c = 0; c < 4; ++c) {
        m[c] = shuffle_chunk<4>(h, kIPR.lane[c]);
        store16(M + 16 * c, m[c]);
    }
    // BitToByte: x86 is little-endian, so the two words are the 8 bytes.
    const uint32_t bytes[2] = {gather16(m[0]) | gather16(m[1]) << 16, gather16(m[2]) | gather16(m[3]) << 16};
    std::memcpy(out, bytes, 8);
}
#endif  // ZELMARI_HAVE_SSSE3

// ---------------------------------------------------------------------------
// Bit-array primitives
// ---------------------------------------------------------------------------

// Elements are bytes holding 0 or 1, so eight of them can be moved as one
// 64-bit word, element i being byte i of the word in little-endian order.
constexpr bool kWordsInElementOrder = std::endian::native == std::endian::little;

// Byte 0..7 of the result holds bit 0..7 of b: b is copied into every byte,
// each byte keeps its own bit, and adding 0x7F carries it up to bit 7.
static inline uint64_t spread8(uint8_t b)
{
    const uint64_t x = (b * 0x0101010101010101ull) & 0x8040201008040201ull;
    return ((x + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
}

// The same for the low nibble: copies of it 7 bits apart never overlap.
static inline uint32_t spread4(uint8_t nibble)
{
    return (nibble * 0x00204081u) & 0x01010101u;
}

// Inverse of spread8: the multiplier moves byte k to bit 56 + k alone.
static inline uint8_t gather8(uint64_t elements)
{
    return static_cast<uint8_t>((elements * 0x0102040810204080ull) >> 56);
}

// Copies elements a word at a time, matching the word stores that produced
// them, so that each load is served straight from the store before it.
static inline void copy_elements(bool *out, const bool *in, int32_t count)
{
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
        for (; i + 8 <= count; i += 8) {
            uint64_t w;
            std::memcpy(&w, in + i, 8);
            std::memcpy(out + i, &w, 8);
        }
    }
    for (; i < count; ++i)
        out[i] = in[i];
}

void ByteToBit(bool *out, const uint8_t *in, int32_t bits)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3())
        return ByteToBit_ssse3(out, in, bits);
#endif
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
        for (; i + 8 <= bits; i += 8) {
            const uint64_t w = spread8(in[i >> 3]);
            std::memcpy(out + i, &w, 8);
        }
        if (i + 4 <= bits) {
            const uint32_t w = spread4(in[i >> 3] & 0x0F);
            std::memcpy(out + i, &w, 4);
            i += 4;
        }
    }
    for (; i < bits; ++i)
        out[i] = (in[i >> 3] >> (i & 7)) & 1;
}

void BitToByte(uint8_t *out, const bool *in, int32_t bits)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3())
        return BitToByte_ssse3(out, in, bits);
#endif
    std::memset(out, 0, static_cast<size_t>(bits >> 3));
    const int32_t whole = kWordsInElementOrder ? bits & ~7 : 0;
    for (int32_t i = 0; i < whole; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        out[i >> 3] |= gather8(w);
    }
    for (int32_t i = whole; i < bits; ++i)
        out[i >> 3] |= static_cast<uint8_t>(in[i] << (i & 7));
}

// Gathering into Tmp before copying out lets out be in. Eight gathered
// elements are assembled into one word and stored at once, which keeps the
// loop from being bound by single-byte stores.
void Transform(bool *out, const bool *in, const uint8_t *table, int32_t count)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3() && Transform_ssse3(out, in, table, count))
        return;
#endif
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
#pragma GCC unroll 8
        for (; i + 8 <= count; i += 8) {
            uint64_t w = 0;
            for (int k = 0; k < 8; ++k)
                w |= static_cast<uint64_t>(in[table[i + k] - 1]) << (8 * k);
            std::memcpy(Tmp + i, &w, 8);
        }
    }
    for (; i < count; ++i)
        Tmp[i] = in[table[i] - 1];
    copy_elements(out, Tmp, count);
}

void Xor(bool *a, const bool *b, int32_t count)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3())
        return Xor_ssse3(a, b, count);
#endif
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
        for (; i + 8 <= count; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            x ^= y;
            std::memcpy(a + i, &x, 8);
        }
    }
    for (; i < count; ++i)
        a[i] = a[i] ^ b[i];
}

// The tail moves down over itself, hence memmove.
void RotateL(bool *run, int32_t length, int32_t shift)
{
    std::memcpy(Tmp, run, static_cast<size_t>(shift));
    std::memmove(run, run + shift, static_cast<size_t>(length - shift));
    std::memcpy(run + length - shift, Tmp, static_cast<size_t>(shift));
}

// ---------------------------------------------------------------------------
// Key schedule
// ---------------------------------------------------------------------------

// PC-1 never picks positions 8, 16, ..., 64: with LSB-first numbering those
// are the top bits of the key bytes, which therefore never matter.
[[gnu::flatten]] void SetSubKey(bool (*schedule)[48], const uint8_t *key8)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3())
        return SetSubKey_ssse3(schedule, key8);
#endif
    ByteToBit(K, key8, 64);
    Transform(K, K, PC1_Table, 56);
    for (int i = 0; i < 16; ++i) {
        RotateL(KL, 28, LOOP_Table[i]);
        RotateL(KR, 28, LOOP_Table[i]);
        Transform(schedule[i], K, PC2_Table, 48);
    }
}

// Up to 8 bytes: single mode. Longer: two keys from bytes 0-7 and 8-15,
// zero-filled to 16; anything past the 16th byte is ignored. SubKey[1] is
// left stale in single mode, where nothing reads it.
void SetKey(const uint8_t *key, int32_t key_length)
{
    std::memset(deskey, 0, sizeof deskey);
    std::memcpy(deskey, key, static_cast<size_t>(key_length > 16 ? 16 : key_length));
    SetSubKey(SubKey[0], &deskey[0]);
    if (key_length > 8) {
        SetSubKey(SubKey[1], &deskey[8]);
        Is3DES = true;
    } else {
        Is3DES = false;
    }
}

// ---------------------------------------------------------------------------
// Block transform
// ---------------------------------------------------------------------------

// Row from the outer bits, column from the inner four, as in FIPS 46-3; the
// result goes out least significant bit first.
void S_func(bool *out, const bool *in)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3())
        return S_func_ssse3(out, in);
#endif
    for (int b = 0; b < 8; ++b, in += 6, out += 4) {
        const int row = 2 * in[0] + in[5];
        const int column = 8 * in[1] + 4 * in[2] + 2 * in[3] + in[4];
        const uint8_t v = S_Box[b][row][column];
        ByteToBit(out, &v, 4);
    }
}

void F_func(bool *half, const bool *subkey)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3())
        return F_func_ssse3(half, subkey);
#endif
    Transform(MR_temp, half, E_Table, 48);
    Xor(MR_temp, subkey, 48);
    S_func(half, MR_temp);
    Transform(half, half, P_Table, 32);
}

// The block is read whole into M before out is written, so out may be in.
// The halves are not exchanged before IP^-1; deciphering runs the rounds
// backwards with the halves' roles swapped, which undoes enciphering exactly.
[[gnu::flatten]] void DES(uint8_t *out, const uint8_t *in, const bool (*schedule)[48], bool decipher)
{
#if ZELMARI_HAVE_SSSE3
    if (use_ssse3())
        return DES_ssse3(out, in, schedule, decipher);
#endif
    ByteToBit(M, in, 64);
    Transform(M, M, IP_Table, 64);
    if (!decipher) {
        for (int i = 0; i < 16; ++i) {
            copy_elements(tmp, Ri, 32);
            F_func(Ri, schedule[i]);
            Xor(Ri, Li, 32);
            copy_elements(Li, tmp, 32);
        }
    } else {
        for (int i = 15; i >= 0; --i) {
            copy_elements(tmp, Li, 32);
            F_func(Li, schedule[i]);
            Xor(Li, Ri, 32);
            copy_elements(Ri, tmp, 32);
        }
    }
    Transform(M, M, IPR_Table, 64);
    BitToByte(out, M, 64);
}

// ---------------------------------------------------------------------------
// Buffer driver and entry points
// ---------------------------------------------------------------------------

// Refuses, writing nothing, a null pointer, a length of 0 or below, a length
// whose rounding to whole blocks would pass INT32_MAX, and a negative key
// length. Otherwise whole blocks are read and written: the caller provides
// the rounded length in both buffers.
bool Des_Go(uint8_t *output, const uint8_t *input, int32_t length,
            const uint8_t *key, int32_t key_length, bool decrypt)
{
    if (output == nullptr || input == nullptr || key == nullptr)
        return false;
    if (length <= 0 || length > INT32_MAX - 7 || key_length < 0)
        return false;

    const int32_t rounded = (length + 7) & ~7;
    SetKey(key, key_length);
    for (int32_t j = 0; j < rounded >> 3; ++j) {
        uint8_t *out = output + 8 * static_cast<size_t>(j);
        const uint8_t *in = input + 8 * static_cast<size_t>(j);
        DES(out, in, SubKey[0], decrypt);
        if (Is3DES) {
            DES(out, out, SubKey[1], !decrypt);
            DES(out, out, SubKey[0], decrypt);
        }
    }
    return true;
}

extern "C" {

ZELMARI_API int32_t ZELMARI_CALL func1(uint8_t *output, const uint8_t *input, int32_t length,
                                       const uint8_t *key, int32_t key_length)
{
    return Des_Go(output, input, length, key, key_length, false) ? 1 : 0;
}

ZELMARI_API int32_t ZELMARI_CALL func2(uint8_t *output, const uint8_t *input, int32_t length,
                                       const uint8_t *key, int32_t key_length)
{
    return Des_Go(output, input, length, key, key_length, true) ? 1 : 0;
}

// The stage zero-fills the last partial block; at most 255 bytes keep the
// rounded length within it. A null block or input is ignored, since the copy
// into the stage would come before Des_Go could test it.
void com_encrypt_buf(des_encrypt_type *block)
{
    if (block == nullptr || block->length < 0 || block->length > 255)
        return;
    if (block->input == nullptr && block->length > 0)
        return;
    uint8_t stage[256];
    std::memset(stage, 0, sizeof stage);
    if (block->length > 0)
        std::memcpy(stage, block->input, static_cast<size_t>(block->length));
    Des_Go(block->output, stage, block->length, block->key, block->key_length,
           block->decrypt != 0);
}

void EncryptBuf(uint8_t *output, const uint8_t *input, uint32_t length, int32_t decrypt)
{
    if (length > 255 || (input == nullptr && length > 0))
        return;
    uint8_t stage[256];
    std::memset(stage, 0, sizeof stage);
    if (length > 0)
        std::memcpy(stage, input, length);
    Des_Go(output, stage, static_cast<int32_t>(length), staging_key, 15, decrypt != 0);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Digest
// ---------------------------------------------------------------------------

// Signed state: the right shifts are arithmetic. The arithmetic is done in
// uint32_t so that wrapping is defined, and the sign is copied in by hand.
int32_t APHash(const uint8_t *data, int32_t length)
{
    uint32_t h = 0xAAAAAAAAu;
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t x = data[i];
        const uint32_t sign = (h & 0x80000000u) ? 0xFFFFFFFFu : 0u;
        if ((i & 1) == 0) {
            const uint32_t sar3 = (h >> 3) | (sign << 29);
            h ^= (h << 7) ^ (x * sar3);
        } else {
            const uint32_t sar5 = (h >> 5) | (sign << 27);
            h ^= ~(((h << 11) + x) ^ sar5);
        }
    }
    return static_cast<int32_t>(h);
}

static void store_le32(uint8_t *out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

#if defined(ZELMARI_HEAP_SEAM)
// Test builds only: the tests decide which request fails and count releases.
void *zelmari_seam_malloc(size_t size);
void zelmari_seam_free(void *block);
#define heap_malloc zelmari_seam_malloc
#define heap_free zelmari_seam_free
#else
#define heap_malloc std::malloc
#define heap_free std::free
#endif

// A request of 0 bytes still yields a distinct block, so empty inputs digest.
static uint8_t *obtain(int32_t size)
{
    return static_cast<uint8_t *>(heap_malloc(size > 0 ? static_cast<size_t>(size) : 1));
}

extern "C" {

// Refuses, before any allocation and writing nothing, everything whose
// interleave or copies would leave their buffers: negative or mismatched
// lengths, a total past INT32_MAX, and null pointers that would be read.
ZELMARI_API int32_t ZELMARI_CALL func3(uint8_t *out, const uint8_t *a, int32_t a_len,
                                       const uint8_t *b, int32_t b_len,
                                       const uint8_t *c, int32_t c_len)
{
    if (out == nullptr || a_len < 0 || b_len < 0 || c_len < 0)
        return 0;
    if (static_cast<int64_t>(a_len) + b_len + c_len > INT32_MAX)
        return 0;
    if (a_len != b_len + c_len)
        return 0;
    if ((a == nullptr && a_len > 0) || (b == nullptr && b_len > 0) || (c == nullptr && c_len > 0))
        return 0;

    const int32_t joined_len = b_len + c_len;
    const int32_t total = a_len + joined_len;

    uint8_t *joined = obtain(joined_len);
    if (joined == nullptr)
        return 0;
    std::memset(joined, 0, static_cast<size_t>(joined_len));
    if (c_len > 0)
        std::memcpy(joined, c, static_cast<size_t>(c_len));
    if (b_len > 0)
        std::memcpy(joined + c_len, b, static_cast<size_t>(b_len));

    uint8_t *first = obtain(total);
    uint8_t *second = obtain(total);
    if (first == nullptr || second == nullptr) {
        heap_free(first);
        heap_free(second);
        heap_free(joined);
        return 0;
    }
    std::memset(first, 0, static_cast<size_t>(total));
    std::memset(second, 0, static_cast<size_t>(total));

    for (int32_t i = 0; i < total; ++i) {
        const int32_t k = i >> 1;
        if ((i & 1) == 0) {
            first[i] = a[k];
            second[i] = joined[k];
        } else {
            first[i] = joined[k];
            second[i] = a[k];
        }
    }

    store_le32(out, static_cast<uint32_t>(APHash(first, total)));
    store_le32(out + 4, static_cast<uint32_t>(APHash(second, total)));

    heap_free(first);
    heap_free(second);
    heap_free(joined);
    return 1;
}

// ---------------------------------------------------------------------------
// Value providers
// ---------------------------------------------------------------------------

ZELMARI_API int32_t ZELMARI_CALL func4(uint8_t *out)
{
    if (out == nullptr)
        return 0;
    std::memcpy(out, value_a, sizeof value_a);
    return 1;
}

ZELMARI_API int32_t ZELMARI_CALL func5(uint8_t *out)
{
    if (out == nullptr)
        return 0;
    std::memcpy(out, value_b, sizeof value_b);
    return 1;
}

}  // extern "C"

#if defined(_WIN32)
// No initialisation and no clean-up: accept every notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
