// The vector path: sixteen elements per register, for processors with SSSE3.

#include <cstring>

#include "engine.h"
#include "key_picks.h"
#include "packed.h"
#include "state.h"

#if ZELMARI_HAVE_SSSE3
#include <immintrin.h>

// Compiled per function for SSSE3, which neither the i686 nor the x86-64
// baseline includes. Kept out of line: clang 14 otherwise inlines them into
// their callers, which are built for the baseline, and then fails to compile
// the result.
#define ZELMARI_SSSE3 __attribute__((target("ssse3"), noinline))
#define ZELMARI_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline
// The one-block call that builds its schedule with AVX2 picks.
#define ZELMARI_SSSE3_AVX2 __attribute__((target("avx2"), noinline))
#define ZELMARI_SSSE3_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Internal linkage throughout, so that no inline or template copy built for
// SSSE3 can stand in for a baseline one at link time.
namespace {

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
            const int v = s_box_entry(b, x);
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

ZELMARI_SSSE3 void ByteToBit_ssse3(bool *out, const uint8_t *in, int32_t bits)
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

ZELMARI_SSSE3 void BitToByte_ssse3(uint8_t *out, const bool *in, int32_t bits)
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

ZELMARI_SSSE3 void Xor_ssse3(bool *a, const bool *b, int32_t count)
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
ZELMARI_SSSE3 bool Transform_ssse3(bool *out, const bool *in, const uint8_t *table, int32_t count)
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

ZELMARI_SSSE3 void S_func_ssse3(bool *out, const bool *in)
{
    const __m128i x[3] = {load16(in), load16(in + 16), load16(in + 32)};
    __m128i s[2];
    s_layer(x, s);
    store16(out, s[0]);
    store16(out + 16, s[1]);
}

ZELMARI_SSSE3 void F_func_ssse3(bool *half, const bool *subkey)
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
ZELMARI_SSSE3 void SetSubKey_ssse3(bool (*schedule)[48], const uint8_t *key8)
{
    const __m128i key = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(key8));
    for (int c = 0; c < 4; ++c)
        store16(K + 16 * c, pick_bits(key, kPC1Picks.byte[c], kPC1Picks.mask[c]));
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            store16(&schedule[i][16 * c], pick_bits(key, kSubkeyPicks.byte[i][c], kSubkeyPicks.mask[i][c]));
}

// The block transform on packed halves (see packed.h). Each round's subkey
// is packed from its elements as the round needs it: the schedule is read
// afresh by every call, and the packing runs beside the round's table loads,
// which bound its speed. The tables are indexed by data; this path is meant
// for short calls.

// Sixteen elements, eight loaded from lo and eight from hi, as 16 bits.
ZELMARI_SSSE3_INLINE uint32_t gather_two(const bool *lo, const bool *hi)
{
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(lo)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(hi)));
    return gather16(v);
}

// Sixteen lanes of picks out of the bytes in `bytes`, as 16 bits.
ZELMARI_SSSE3_INLINE uint32_t gather_picks(__m128i bytes, const BitPicks &p, int c)
{
    const __m128i m = lanes(p.mask[c]);
    const __m128i v = _mm_and_si128(_mm_shuffle_epi8(bytes, lanes(p.byte[c])), m);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, m)));
}

// Keeps the compiler from merging or reordering across this point: the
// XORs of a round stay in the chains they are written as (see round_word).
template <typename T>
ZELMARI_SSSE3_INLINE T settled(T v)
{
    __asm__("" : "+r"(v));
    return v;
}

// The subkey as the round needs it (see SubkeyWindows).
struct PackedSubkey {
    uint32_t even, odd;
};

ZELMARI_SSSE3_INLINE PackedSubkey pack_subkey(const bool *subkey)
{
    const SubkeyWindows &w = kSubkeyWindows;
    return {gather_two(subkey + w.even[0], subkey + w.even[1]) |
                gather_two(subkey + w.even[2], subkey + w.even[3]) << 16,
            gather_two(subkey + w.odd[0], subkey + w.odd[1]) |
                gather_two(subkey + w.odd[2], subkey + w.odd[3]) << 16};
}

// One round: `other` XOR F_func of a turned half (expansion, subkey, S-boxes
// and P). Each box's word is looked up by a whole byte of the keyed half,
// so an index costs one byte move. A block on its own waits on each
// round's loads, so its words are combined in two chains, one per keyed
// word, that wait on their own loads only; two blocks side by side fill
// each other's waits, and there one chain, the fewest instructions, pays.
template <bool TwoChains = true>
ZELMARI_SSSE3_INLINE uint32_t round_word(uint32_t half, uint32_t other, PackedSubkey k)
{
    // Indexes as wide as an address: a byte taken from them needs no
    // further widening before it indexes.
    const uintptr_t u = half ^ k.even;
    const uintptr_t t = (half >> 2 | half << 30) ^ k.odd;
    const auto &s = kByteBoxWords.word;
    if constexpr (!TwoChains)
        return other ^ s[0][u & 255] ^ s[1][t & 255] ^ s[2][(u >> 8) & 255] ^ s[3][(t >> 8) & 255] ^
               s[4][(u >> 16) & 255] ^ s[5][(t >> 16) & 255] ^ s[6][u >> 24] ^ s[7][t >> 24];
    const uint32_t x = settled(other ^ s[0][u & 255] ^ s[2][(u >> 8) & 255] ^ s[6][u >> 24] ^ s[4][(u >> 16) & 255]);
    const uint32_t y = settled(s[1][t & 255] ^ s[3][(t >> 8) & 255] ^ s[7][t >> 24] ^ s[5][(t >> 16) & 255]);
    return x ^ y;
}

// The subkeys of one block schedule, packed, in schedule order.
using PackedSchedule = PackedSubkey[16];

// Sixteen rounds; `a` is the half F_func works on first (Ri enciphering, Li
// deciphering), `b` the other. Each round XORs F of one into the other and
// the two change roles. The next round's subkey is packed while this round
// waits on its loads: tying its address to this round's input keeps the
// compiler from hoisting all the packing up front, where it would only
// delay the first round. With Keep, each packed subkey is also stored in
// `keep`, for calls that find the schedule unchanged.
template <bool Decipher, bool Keep>
ZELMARI_SSSE3_INLINE void des_rounds(uint32_t &a_out, uint32_t &b_out, const bool (*schedule)[48],
                                     PackedSchedule *keep)
{
    uint32_t a = a_out, b = b_out;
    PackedSubkey k = pack_subkey(schedule[Decipher ? 15 : 0]);
    if constexpr (Keep) (*keep)[Decipher ? 15 : 0] = k;
#pragma GCC unroll 15
    for (int n = 1; n < 16; ++n) {
        const int i = Decipher ? 15 - n : n;
        const bool *subkey = schedule[i];
        __asm__("" : "+r"(subkey) : "r"(a));
        const PackedSubkey next = pack_subkey(subkey);
        if constexpr (Keep) (*keep)[i] = next;
        const uint32_t was_a = a;
        a = round_word(a, b, k);
        b = was_a;
        k = next;
    }
    a_out = round_word(a, b, k);
    b_out = a;
}

// A block held as its two turned halves, Li and Ri.
struct Halves {
    uint32_t l, r;
};

// ByteToBit and IP in one, straight into the turned halves.
ZELMARI_SSSE3_INLINE Halves enter(const uint8_t *in)
{
    const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in));
    return {gather_picks(block, kEntryPicks, 0) | gather_picks(block, kEntryPicks, 1) << 16,
            gather_picks(block, kEntryPicks, 2) | gather_picks(block, kEntryPicks, 3) << 16};
}

// No exchange of the halves: Li, Ri through IP^-1, then BitToByte.
ZELMARI_SSSE3_INLINE void leave(uint8_t *out, Halves h)
{
    const __m128i halves = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(h.l)),
                                              _mm_cvtsi32_si128(static_cast<int>(h.r)));
    const uint32_t bytes[2] = {gather_picks(halves, kExitPicks, 0) | gather_picks(halves, kExitPicks, 1) << 16,
                               gather_picks(halves, kExitPicks, 2) | gather_picks(halves, kExitPicks, 3) << 16};
    // x86 is little-endian: the two words are the 8 bytes.
    std::memcpy(out, bytes, 8);
}

template <bool Decipher>
ZELMARI_SSSE3_INLINE void des_block(uint8_t *out, const uint8_t *in, const bool (*schedule)[48])
{
    const Halves h = enter(in);
    uint32_t a = Decipher ? h.l : h.r, b = Decipher ? h.r : h.l;
    des_rounds<Decipher, false>(a, b, schedule, nullptr);
    leave(out, Decipher ? Halves{a, b} : Halves{b, a});
}

// Several blocks of one call, two at a time: each round waits on its table
// loads, and a second, independent block fills that wait. The subkeys are
// packed once for the whole call, or kept from the call before when SubKey
// has not changed since. Leaving the halves packed between the steps of
// triple mode skips IP^-1 and IP, which undo each other.

ZELMARI_SSSE3_INLINE void pack_schedule(PackedSchedule &packed, const bool (*schedule)[48])
{
    for (int i = 0; i < 16; ++i)
        packed[i] = pack_subkey(schedule[i]);
}


// The packed subkeys straight from the 8 key bytes SetSubKey would build
// them from, without the elements in between. Each subkey is stored as one
// 8-byte word: the rounds that follow at once load it whole, and a load
// from two 4-byte stores cannot be served from them, so it waits until they
// reach the cache.
ZELMARI_SSSE3_INLINE void pack_schedule_from_key(PackedSchedule &packed, const uint8_t *key8)
{
    static_assert(sizeof(PackedSubkey) == 8);
    const __m128i key = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(key8));
    for (int i = 0; i < 16; ++i) {
        const BitPicks &p = kPackedPicks.subkey[i];
        const uint64_t even = gather_picks(key, p, 0) | gather_picks(key, p, 1) << 16;
        const uint64_t odd = gather_picks(key, p, 2) | gather_picks(key, p, 3) << 16;
        const uint64_t word = even | odd << 32;  // x86 is little-endian: even, then odd
        std::memcpy(&packed[i], &word, 8);
    }
}

// The packed form of SubKey and the ScheduleSerial it was packed under;
// written and read inside Des_Go only, under its busy flag.
PackedSchedule kept_packed[2];
uint64_t kept_serial;
bool kept_valid[2];

ZELMARI_SSSE3_INLINE const PackedSchedule *packed_subkeys(bool triple, PackedSchedule (&fresh)[2])
{
    if (!ScheduleFromKey) {
        // SubKey was written from outside SetKey: pack what it holds, keep nothing.
        pack_schedule(fresh[0], SubKey[0]);
        if (triple) pack_schedule(fresh[1], SubKey[1]);
        return fresh;
    }
    if (kept_serial != ScheduleSerial) {
        kept_serial = ScheduleSerial;
        kept_valid[0] = kept_valid[1] = false;
    }
    const auto wide = Fast().PackSchedule;
    for (int s = 0; s < (triple ? 2 : 1); ++s)
        if (!kept_valid[s]) {
            if (wide != nullptr)
                wide(reinterpret_cast<uint64_t *>(kept_packed[s]), &deskey[8 * s]);
            else
                pack_schedule_from_key(kept_packed[s], &deskey[8 * s]);
            kept_valid[s] = true;
        }
    return kept_packed;
}

#if defined(__x86_64__)
// With sixteen registers, the rounds keep each half beside itself turned by
// two, in one 64-bit word, and look up DualByteBoxWords: one XOR then gives
// both of a round's keyed words. The next subkey is XORed into the other
// half before the round's loads, so the next round's keyed words are one
// XOR after the last load, where the single form needs three (the XOR, the
// turn and the key).
ZELMARI_SSSE3_INLINE uint64_t dual(uint32_t h)
{
    return h | static_cast<uint64_t>(h >> 2 | h << 30) << 32;
}

// One round: u is a XOR this round's subkey, next the next round's
// subkey. A block on its own waits on its loads, so its words are combined
// in two chains, one per keyed word, that wait on their own loads only;
// two blocks side by side fill each other's waits, and there one chain,
// the fewest instructions, pays.
template <bool TwoChains>
ZELMARI_SSSE3_INLINE void dual_round(uint64_t &u, uint64_t &a, uint64_t &b, uint64_t next)
{
    const auto &s = kDualByteBoxWords.word;
    // 32-bit words: the top byte's index needs no mask.
    const uint32_t lo = static_cast<uint32_t>(u), hi = static_cast<uint32_t>(u >> 32);
    const uint64_t other = b ^ next;
    b = a;
    if constexpr (TwoChains) {
        const uint64_t x =
            settled(other ^ s[0][lo & 255] ^ s[2][(lo >> 8) & 255] ^ s[6][lo >> 24] ^ s[4][(lo >> 16) & 255]);
        const uint64_t y = settled(s[1][hi & 255] ^ s[3][(hi >> 8) & 255] ^ s[7][hi >> 24] ^ s[5][(hi >> 16) & 255]);
        u = x ^ y;
    } else {
        u = other ^ s[0][lo & 255] ^ s[1][hi & 255] ^ s[2][(lo >> 8) & 255] ^ s[3][(hi >> 8) & 255] ^
            s[4][(lo >> 16) & 255] ^ s[5][(hi >> 16) & 255] ^ s[6][lo >> 24] ^ s[7][hi >> 24];
    }
    a = u ^ next;
}

template <bool Decipher, int Blocks>
ZELMARI_SSSE3_INLINE void pass_dual(uint64_t (&l)[2], uint64_t (&r)[2], const PackedSchedule &k)
{
    const PackedSubkey *keys = k;
    const auto key = [&](int n) {
        uint64_t w;  // x86 is little-endian: the even word low, the odd high
        std::memcpy(&w, &keys[Decipher ? 15 - n : n], 8);
        return w;
    };
    uint64_t a[2], b[2], u[2];  // u: a XOR its round's subkey
    for (int i = 0; i < Blocks; ++i) {
        a[i] = Decipher ? l[i] : r[i];
        b[i] = Decipher ? r[i] : l[i];
        u[i] = a[i] ^ key(0);
    }
    // Each round loads its own subkey: with the schedule's address tied to
    // the round's input, the loads are not all hoisted to the top, whence
    // the halves would spill them.
#pragma GCC unroll 16
    for (int n = 0; n < 16; ++n) {
        __asm__("" : "+r"(keys) : "r"(u[0]));
        const uint64_t next = n < 15 ? key(n + 1) : 0;
        for (int i = 0; i < Blocks; ++i)
            dual_round<(Blocks < 2)>(u[i], a[i], b[i], next);
    }
    for (int i = 0; i < Blocks; ++i) {
        l[i] = Decipher ? a[i] : b[i];
        r[i] = Decipher ? b[i] : a[i];
    }
}

// The halves stay in both forms from one step of triple mode to the next.
template <int Blocks>
ZELMARI_SSSE3_INLINE void passes(Halves (&h)[2], const PackedSchedule *k, bool triple, bool decrypt)
{
    uint64_t l[2] = {}, r[2] = {};
    for (int i = 0; i < Blocks; ++i) {
        l[i] = dual(h[i].l);
        r[i] = dual(h[i].r);
    }
    if (decrypt) pass_dual<true, Blocks>(l, r, k[0]); else pass_dual<false, Blocks>(l, r, k[0]);
    if (triple) {
        if (decrypt) pass_dual<false, Blocks>(l, r, k[1]); else pass_dual<true, Blocks>(l, r, k[1]);
        if (decrypt) pass_dual<true, Blocks>(l, r, k[0]); else pass_dual<false, Blocks>(l, r, k[0]);
    }
    for (int i = 0; i < Blocks; ++i)
        h[i] = {static_cast<uint32_t>(l[i]), static_cast<uint32_t>(r[i])};
}

template <bool Decipher>
ZELMARI_SSSE3_INLINE void pass_one(Halves &h, const PackedSchedule &k)
{
    uint64_t l[2] = {dual(h.l), 0}, r[2] = {dual(h.r), 0};
    pass_dual<Decipher, 1>(l, r, k);
    h = {static_cast<uint32_t>(l[0]), static_cast<uint32_t>(r[0])};
}
#else
template <bool Decipher, int Blocks>
ZELMARI_SSSE3_INLINE void pass(Halves (&h)[2], const PackedSchedule &k)
{
    uint32_t a[2], b[2];
    for (int i = 0; i < Blocks; ++i) {
        a[i] = Decipher ? h[i].l : h[i].r;
        b[i] = Decipher ? h[i].r : h[i].l;
    }
    // Each round loads its own subkey where it starts. Eight registers have
    // none to spare for the schedule's address, and the round spilled its
    // own words to make room: a barrier after the round's input keeps the
    // loads in place instead of all hoisted to the top.
#pragma GCC unroll 16
    for (int n = 0; n < 16; ++n) {
        __asm__("" : : "r"(a[0]) : "memory");
        const PackedSubkey key = k[Decipher ? 15 - n : n];
        for (int i = 0; i < Blocks; ++i) {
            const uint32_t was_a = a[i];
            a[i] = round_word<(Blocks < 2)>(a[i], b[i], key);
            b[i] = was_a;
        }
    }
    for (int i = 0; i < Blocks; ++i)
        h[i] = Decipher ? Halves{a[i], b[i]} : Halves{b[i], a[i]};
}

template <int Blocks>
ZELMARI_SSSE3_INLINE void passes(Halves (&h)[2], const PackedSchedule *k, bool triple, bool decrypt)
{
    if (decrypt) pass<true, Blocks>(h, k[0]); else pass<false, Blocks>(h, k[0]);
    if (!triple)
        return;
    if (decrypt) pass<false, Blocks>(h, k[1]); else pass<true, Blocks>(h, k[1]);
    if (decrypt) pass<true, Blocks>(h, k[0]); else pass<false, Blocks>(h, k[0]);
}

template <bool Decipher>
ZELMARI_SSSE3_INLINE void pass_one(Halves &h, const PackedSchedule &k)
{
    Halves both[2] = {h, {}};
    pass<Decipher, 1>(both, k);
    h = both[0];
}
#endif

// A call of one block. Under a kept schedule it loads the packed subkeys.
// Under one that nothing has packed yet, a path with a wide routine that
// packs them from the key bytes packs them first (a call that built the
// schedule for its key takes OneBlockNewKeyAvx2 instead, and this is a block
// after a call that built it for many blocks); otherwise each subkey is
// packed beside its round, which one block's rounds, waiting on their loads,
// leave time for, and kept for the calls after it, where the ssse3 routines
// packing the whole schedule up front would only delay the first round. The
// third step of triple mode takes the first's subkeys.
template <bool Decipher>
ZELMARI_SSSE3_INLINE void pass_packing(Halves &h, const bool (*schedule)[48], PackedSchedule &keep)
{
    uint32_t a = Decipher ? h.l : h.r, b = Decipher ? h.r : h.l;
    des_rounds<Decipher, true>(a, b, schedule, &keep);
    h = Decipher ? Halves{a, b} : Halves{b, a};
}

ZELMARI_SSSE3_INLINE void one_block(uint8_t *output, const uint8_t *input, bool decrypt)
{
    const bool triple = Is3DES;
    Halves h[2] = {enter(input), {}};
    if (ScheduleFromKey && kept_serial == ScheduleSerial && kept_valid[0] && (!triple || kept_valid[1])) {
        passes<1>(h, kept_packed, triple, decrypt);
        leave(output, h[0]);
        return;
    }
    if (ScheduleFromKey && Fast().PackSchedule != nullptr) {
        PackedSchedule fresh[2];
        passes<1>(h, packed_subkeys(triple, fresh), triple, decrypt);
        leave(output, h[0]);
        return;
    }
    PackedSchedule fresh[2];
    PackedSchedule *keep = fresh;  // SubKey written from outside SetKey: keep nothing
    if (ScheduleFromKey) {
        kept_serial = ScheduleSerial;
        keep = kept_packed;
    }
    if (decrypt) pass_packing<true>(h[0], SubKey[0], keep[0]); else pass_packing<false>(h[0], SubKey[0], keep[0]);
    if (triple) {
        if (decrypt) pass_packing<false>(h[0], SubKey[1], keep[1]); else pass_packing<true>(h[0], SubKey[1], keep[1]);
        if (decrypt) pass_one<true>(h[0], keep[0]); else pass_one<false>(h[0], keep[0]);
    }
    if (ScheduleFromKey) {
        kept_valid[0] = true;
        kept_valid[1] = triple;
    }
    leave(output, h[0]);
}

// The subkey of round n packed and kept, and a round's share of the
// schedule's elements stored: one or two of its 24 pieces, all of them
// over the 16 rounds.
template <bool Decipher>
KEY_AVX2_INLINE uint64_t build_subkey(int n, __m256i key, bool (*elements)[48], PackedSchedule &keep)
{
    const int i = Decipher ? 15 - n : n;
    const uint64_t word = packed_subkey(key, i);
    std::memcpy(&keep[i], &word, 8);
    for (int m = 3 * n / 2; m < 3 * (n + 1) / 2; ++m)
        store_schedule_piece(elements, key, m);
    return word;
}

// A call of one block under a new key, with AVX2: each subkey is packed
// from the key bytes and kept during the round before the one that takes
// it, and each round stores its share of SubKey's elements. The rounds
// wait on their table loads and leave the vector units idle, so the
// schedule costs little beside them; built first, it delayed the first
// round by all of its work. Tying the key to each round's input keeps the
// compiler from hoisting the picks up front. One copy per step of the key,
// so that its schedule, subkeys and key bytes are at fixed addresses: as
// arguments, 32-bit code kept their addresses in registers it had none to
// spare for, and reloaded them every round.
template <bool Decipher, int Step>
ZELMARI_SSSE3_AVX2_INLINE void build_pass(Halves &h)
{
    const uint8_t *key8 = &deskey[8 * Step];
    bool (*elements)[48] = SubKey[Step];
    PackedSchedule &keep = kept_packed[Step];
    const __m256i key = key_in_both_halves(key8);
    store_pc1(K, key);
#if defined(__x86_64__)
    // The rounds in both forms take each subkey a round early (see
    // pass_dual): it is built two rounds before the one it keys.
    uint64_t a = dual(Decipher ? h.l : h.r), b = dual(Decipher ? h.r : h.l);
    uint64_t u = a ^ build_subkey<Decipher>(0, key, elements, keep);
    uint64_t next = build_subkey<Decipher>(1, key, elements, keep);
#pragma GCC unroll 16
    for (int n = 0; n < 16; ++n) {
        __m256i tied = key;
        __asm__("" : "+x"(tied) : "r"(u));
        const uint64_t after = n + 2 < 16 ? build_subkey<Decipher>(n + 2, tied, elements, keep) : 0;
        dual_round<true>(u, a, b, next);
        next = after;
    }
    const uint32_t l = static_cast<uint32_t>(Decipher ? a : b), r = static_cast<uint32_t>(Decipher ? b : a);
    h = {l, r};
#else
    uint32_t a = Decipher ? h.l : h.r, b = Decipher ? h.r : h.l;
    // Each round reads its subkey back from `keep`, stored a round before:
    // carried in registers from one round to the next, its two words were
    // spilled to the stack and reloaded, two more stores and loads a round.
    // The barrier keeps the compiler from carrying them all the same.
    build_subkey<Decipher>(0, key, elements, keep);
#pragma GCC unroll 15
    for (int n = 1; n < 16; ++n) {
        __m256i tied = key;
        __asm__("" : "+x"(tied) : "r"(a));
        build_subkey<Decipher>(n, tied, elements, keep);
        __asm__("" ::: "memory");
        const PackedSubkey k = keep[Decipher ? 16 - n : n - 1];
        const uint32_t was_a = a;
        a = round_word(a, b, k);
        b = was_a;
    }
    __asm__("" ::: "memory");
    const PackedSubkey k = keep[Decipher ? 0 : 15];
    const uint32_t was_a = a;
    a = round_word(a, b, k);
    b = was_a;
    h = Decipher ? Halves{a, b} : Halves{b, a};
#endif
}

// Out of line for triple mode, so that its two steps, which pick for the
// same subkeys, do not share the picks' table rows: the compiler kept them
// for the second step in stack slots, a store apiece.
template <bool Decipher, int Step>
ZELMARI_SSSE3_AVX2 void pass_building(Halves &h)
{
    build_pass<Decipher, Step>(h);
}

// The whole block is in registers before out is written, so out may be in.
// M, tmp and MR_temp, which nothing reads after the call, are left alone.
ZELMARI_SSSE3 void DES_ssse3(uint8_t *out, const uint8_t *in, const bool (*schedule)[48], bool decipher)
{
    if (decipher)
        des_block<true>(out, in, schedule);
    else
        des_block<false>(out, in, schedule);
}

}  // namespace

// Both blocks of a pair are read before either is written, which differs
// from one block after the other only when the first block's output lands
// on the second's input: an output less than two blocks past the input,
// which the route keeps away from here.
ZELMARI_SSSE3 void PairsSsse3(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt)
{
    if (blocks == 1)
        return one_block(output, input, decrypt);
    const bool triple = Is3DES;
    PackedSchedule fresh[2];
    const PackedSchedule *k = packed_subkeys(triple, fresh);
    int32_t j = 0;
    for (; j + 2 <= blocks; j += 2) {
        const size_t at = 8 * static_cast<size_t>(j);
        Halves h[2] = {enter(input + at), enter(input + at + 8)};
        passes<2>(h, k, triple, decrypt);
        leave(output + at, h[0]);
        leave(output + at + 8, h[1]);
    }
    if (j < blocks) {
        const size_t at = 8 * static_cast<size_t>(j);
        Halves h[2] = {enter(input + at), {}};
        passes<1>(h, k, triple, decrypt);
        leave(output + at, h[0]);
    }
}

// The third step of triple mode takes the first's subkeys, kept by then.
// The first step is built in, which spares a call and a prologue: 2 to 4%
// of a single-mode call (some 300 cycles), 5% of a triple one on 32-bit
// x86. x86-64 triple calls came out 3% slower so, and keep it out of line.
ZELMARI_SSSE3_AVX2 void OneBlockNewKeyAvx2(uint8_t *output, const uint8_t *input, bool decrypt)
{
    const bool triple = Is3DES;
    Halves h[2] = {enter(input), {}};
#if defined(__x86_64__)
    const bool first_built_in = !triple;
#else
    constexpr bool first_built_in = true;
#endif
    if (!first_built_in) {
        if (decrypt) pass_building<true, 0>(h[0]); else pass_building<false, 0>(h[0]);
    } else {
        if (decrypt) build_pass<true, 0>(h[0]); else build_pass<false, 0>(h[0]);
    }
    if (triple) {
        if (decrypt) pass_building<false, 1>(h[0]); else pass_building<true, 1>(h[0]);
        if (decrypt) pass_one<true>(h[0], kept_packed[0]); else pass_one<false>(h[0], kept_packed[0]);
    }
    NoteStagedKeyBuilt();
    kept_serial = ScheduleSerial;
    kept_valid[0] = true;
    kept_valid[1] = triple;
    leave(output, h[0]);
}

constexpr EngineRoutines kSsse3Base = {
    .ByteToBit = ByteToBit_ssse3,
    .BitToByte = BitToByte_ssse3,
    .Transform = Transform_ssse3,
    .Xor = Xor_ssse3,
    .SetSubKey = SetSubKey_ssse3,
    .S_func = S_func_ssse3,
    .F_func = F_func_ssse3,
    .DES = DES_ssse3,
    .PackSchedule = nullptr,
    .OneBlockNewKey = nullptr,
};

const EngineRoutines kSsse3Routines = kSsse3Base;

// The same routines with the key schedule built on AVX2 registers.
const EngineRoutines kSsse3Avx2Routines = [] {
    EngineRoutines r = kSsse3Base;
    r.SetSubKey = SetSubKeyAvx2;
    r.PackSchedule = PackScheduleAvx2;
    r.OneBlockNewKey = OneBlockNewKeyAvx2;
    return r;
}();
#endif  // ZELMARI_HAVE_SSSE3
