// Derives gate networks for the eight S-boxes from S_Box and writes them as
// C++ for the many-block engine to include, in two gate sets:
//   binary:  AND, OR, XOR, ANDN(a, b) = ~a & b and NOT, which every vector
//            width has (sbox_gates.inc);
//   ternary: any function of three inputs given by an 8-bit table, which
//            AVX-512's vpternlogd computes in one instruction
//            (sbox_ternary.inc).
//
//   sbox-gates search TRIALS STEPS BINARY TERNARY
//       runs TRIALS trials per box and gate set (trial numbers 0..TRIALS-1),
//       each a randomised build followed by STEPS improvement steps, and
//       writes the smallest network found of each with the trial number and
//       the steps that made it;
//   sbox-gates polish ROUNDS REBUILD BINARY TERNARY OUT_BINARY OUT_TERNARY [FIRST [LENGTH]]
//       rebuilds both files from their records, then runs rounds of
//       resynthesis (below) on each two-input box, from round FIRST (1 if
//       not given) or after its last recorded round if that is later, up to
//       round ROUNDS, and writes the result with the rounds kept; one round
//       in REBUILD (0: none) begins by building one output again (in one in
//       -REBUILD, two outputs), each round walks LENGTH (1 if not given)
//       times the usual moves, and each kept round records the settings it
//       ran with;
//   sbox-gates walk TRIALS ROUNDS BINARY TERNARY OUT_BINARY OUT_TERNARY
//       the same from trials 0..TRIALS-1 of each two-input box, keeping one
//       where it comes out smaller than the recorded box;
//   sbox-gates replay BINARY TERNARY OUT_BINARY OUT_TERNARY
//       rebuilds each box from the trial number, steps and rounds recorded in
//       BINARY and TERNARY alone and writes the result to OUT_*: the same
//       text again if they are this program's output. A search takes many
//       minutes and is run by hand; a replay takes seconds (one build per
//       recorded step, one walk per recorded round, stopped where the
//       search met what it kept), which the test does.
//
// Truth tables are 64-bit words over the six inputs: bit x is the value at
// input x, input k being bit k of x. A target is a table with a care mask:
// only the values at the inputs in the mask matter. Each output bit of a
// box is built into one shared network by a recursive search: a target an
// existing node gives costs nothing; one gate over existing nodes is made
// at once; otherwise the target is split, by a gate with an existing node
// (which leaves the other operand a target with fewer cares) or by a
// multiplexer on one node (two targets of half the cares each). Splits are
// ranked by an estimate of what their remaining targets cost, with random
// noise; the best few are built for real, a few levels deep, and at the top
// of each output the best few are followed by a build of the outputs still
// to come, keeping the split whose box came out smallest. Local rewriting
// then puts each gate over other nodes where that frees gates.
//
// An improvement step builds one or two outputs again on the gates the
// others need, so that each output meets all the others' gates; it is kept
// when the box comes out smaller. Every random choice comes from the
// trial number and the step number, so the same numbers give the same
// network on every machine.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tables.h"

namespace {

using Table = uint64_t;

constexpr Table kAll = ~Table{0};

constexpr Table var_table(int k)
{
    Table t = 0;
    for (int x = 0; x < 64; ++x)
        if ((x >> k) & 1) t |= Table{1} << x;
    return t;
}

constexpr std::array<Table, 6> kVar = {var_table(0), var_table(1), var_table(2),
                                       var_table(3), var_table(4), var_table(5)};

// Output bit `bit` of box b as a function of x0..x5 (x0 in bit 0 of x).
Table output_table(int b, int bit)
{
    Table t = 0;
    for (int x = 0; x < 64; ++x)
        if ((s_box_entry(b, x) >> bit) & 1) t |= Table{1} << x;
    return t;
}

// The inputs a target depends on inside its care mask.
int support(Table value, Table care)
{
    int n = 0;
    for (int k = 0; k < 6; ++k) {
        const int shift = 1 << k;
        const Table lo = ~kVar[static_cast<size_t>(k)];
        const Table both = care & lo & (care >> shift);
        if ((both & (value ^ (value >> shift))) != 0) ++n;
    }
    return n;
}

// splitmix64: a small, fixed generator, so that a trial number means the
// same network on every machine.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

enum Op : uint8_t { kInput, kAnd, kOr, kXor, kAndn, kNot, kTern };

struct Node {
    Op op;
    int a, b, c;  // operand nodes (a: the input number for kInput)
    uint8_t imm;  // kTern: bit 4*A + 2*B + C is the value at A, B, C
    Table value;
};

bool matches(Table v, Table value, Table care) { return ((v ^ value) & care) == 0; }

struct Target {
    Table value, care;
};

enum GateSet { kBinary, kTernary };

// One randomised build of one box.
class Builder {
public:
    // How a trial searches: the noise added to each estimate, how deep and
    // how wide splits are tried for real, and the estimated gates of a
    // target on 4, 5 and 6 inputs.
    struct Settings {
        double noise;
        int lookahead_depth, lookahead_width, rollout_width, refine;
        double cost4, cost5, cost6;
    };

    Builder(GateSet set, uint64_t seed, const Settings &settings)
        : set_(set), random_{seed}, noise_(settings.noise), lookahead_depth_(settings.lookahead_depth),
          lookahead_width_(settings.lookahead_width), refine_(settings.refine), cost4_(settings.cost4),
          cost5_(settings.cost5), cost6_(settings.cost6), rollout_width_(settings.rollout_width)
    {
        for (int k = 0; k < 6; ++k) nodes.push_back({kInput, k, 0, 0, 0, kVar[static_cast<size_t>(k)]});
    }

    int build(Target t, int depth)
    {
        if (const int n = find(t); n >= 0) return n;
        if (const int n = one_gate(t); n >= 0) return n;
        if (depth > 12) return fallback(t, depth);
        return split(t, depth);
    }

    std::vector<Node> nodes;

private:
    int find(Target t) const
    {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (matches(nodes[i].value, t.value, t.care)) return static_cast<int>(i);
        return -1;
    }
    int add(Op op, int a, int b, int c = 0, uint8_t imm = 0)
    {
        const Table va = nodes[static_cast<size_t>(a)].value, vb = nodes[static_cast<size_t>(b)].value,
                    vc = nodes[static_cast<size_t>(c)].value;
        Table v = 0;
        switch (op) {
        case kAnd: v = va & vb; break;
        case kOr: v = va | vb; break;
        case kXor: v = va ^ vb; break;
        case kAndn: v = ~va & vb; break;
        case kNot: v = ~va; break;
        case kTern: v = ternary(imm, va, vb, vc); break;
        default: break;
        }
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].value == v) return static_cast<int>(i);
        nodes.push_back({op, a, b, c, imm, v});
        return static_cast<int>(nodes.size()) - 1;
    }

public:
    static Table ternary(uint8_t imm, Table a, Table b, Table c)
    {
        Table v = 0;
        for (int cell = 0; cell < 8; ++cell) {
            if (!((imm >> cell) & 1)) continue;
            v |= ((cell & 4) ? a : ~a) & ((cell & 2) ? b : ~b) & ((cell & 1) ? c : ~c);
        }
        return v;
    }

private:
    // The cheapest gate over existing nodes that gives t, or -1.
    int one_gate(Target t)
    {
        const int n = static_cast<int>(nodes.size());
        if (set_ == kBinary) {
            for (int i = 0; i < n; ++i) {
                const Table a = nodes[static_cast<size_t>(i)].value;
                for (int j = i + 1; j < n; ++j) {
                    const Table b = nodes[static_cast<size_t>(j)].value;
                    if (matches(a & b, t.value, t.care)) return add(kAnd, i, j);
                    if (matches(a | b, t.value, t.care)) return add(kOr, i, j);
                    if (matches(a ^ b, t.value, t.care)) return add(kXor, i, j);
                    if (matches(~a & b, t.value, t.care)) return add(kAndn, i, j);
                    if (matches(a & ~b, t.value, t.care)) return add(kAndn, j, i);
                }
            }
            for (int i = 0; i < n; ++i)
                if (matches(~nodes[static_cast<size_t>(i)].value, t.value, t.care)) return add(kNot, i, i);
            return -1;
        }
        // Any function of three nodes: on each of the eight cells of their
        // values, t must be constant.
        for (int i = 0; i < n; ++i) {
            const Table a = nodes[static_cast<size_t>(i)].value;
            for (int j = i; j < n; ++j) {
                const Table b = nodes[static_cast<size_t>(j)].value;
                const Table cells2[4] = {~a & ~b, ~a & b, a & ~b, a & b};
                for (int k = j; k < n; ++k) {
                    const Table c = nodes[static_cast<size_t>(k)].value;
                    uint8_t imm = 0;
                    bool ok = true;
                    for (int cell = 0; cell < 8 && ok; ++cell) {
                        const Table m = cells2[cell >> 1] & ((cell & 1) ? c : ~c) & t.care;
                        const Table ones = m & t.value;
                        if (ones == 0) continue;
                        if (ones != m) ok = false;
                        imm = static_cast<uint8_t>(imm | 1u << cell);
                    }
                    if (ok) return add(kTern, i, j, k, imm);
                }
            }
        }
        return -1;
    }

    // The estimated gates a target still needs: 0 if a node gives it, else
    // by the count of inputs it depends on.
    double estimate(Target t) const
    {
        if (t.care == 0 || find(t) >= 0) return 0;
        const double cost[7] = {1, 1, 1, set_ == kBinary ? 2.5 : 1, cost4_, cost5_, cost6_};
        return cost[support(t.value, t.care)];
    }

    double jitter() { return noise_ * random_.unit(); }

    struct Choice {
        int kind;  // see apply_binary() and apply_ternary()
        int s, s2;
        double score;
    };

    // Whether one gate over existing nodes gives t (without making it).
    bool one_gate_reach(Target t) const
    {
        Builder probe = *this;
        const size_t before = probe.nodes.size();
        const int n = probe.one_gate(t);
        return n >= 0 && probe.nodes.size() <= before + 1;
    }

    // The candidate splits, best first: ranked by the estimate with noise,
    // the first few then ranked again with a look for one-gate remainders.
    int split(Target t, int depth)
    {
        std::vector<Choice> choices = set_ == kBinary ? binary_choices(t) : ternary_choices(t);
        if (choices.empty()) return fallback(t, depth);
        // Stable sorts: the order never depends on the library's sort.
        const auto by_score = [](const Choice &x, const Choice &y) { return x.score < y.score; };
        std::stable_sort(choices.begin(), choices.end(), by_score);
        const size_t refine = std::min<size_t>(choices.size(), static_cast<size_t>(refine_));
        for (size_t i = 0; i < refine; ++i) choices[i].score = refined(t, choices[i]) + jitter();
        std::stable_sort(choices.begin(), choices.begin() + static_cast<long>(refine), by_score);
        if (depth == 0 && rollout_width_ > 0)
            return rollout(t, choices, std::min<size_t>(refine, static_cast<size_t>(rollout_width_)));
        if (depth >= lookahead_depth_) return apply(t, choices.front(), depth);
        // Build the first few for real and keep the one that added least.
        const size_t tries = std::min<size_t>(refine, static_cast<size_t>(lookahead_width_));
        Builder best = *this;
        int best_node = -1;
        size_t best_size = SIZE_MAX;
        for (size_t i = 0; i < tries; ++i) {
            Builder trial = *this;
            trial.random_.state ^= i * 0x632BE59BD9B4E019ull;
            const int node = trial.apply(t, choices[i], depth);
            if (trial.nodes.size() < best_size) {
                best_size = trial.nodes.size();
                best_node = node;
                best = std::move(trial);
            }
        }
        *this = std::move(best);
        return best_node;
    }

    // Tries the first `tries` splits of an output, each followed by a build
    // of the outputs still to come, and keeps the split whose whole box came
    // out smallest.
    int rollout(Target t, const std::vector<Choice> &choices, size_t tries)
    {
        Builder best = *this;
        int best_node = -1, best_gates = 1 << 30;
        for (size_t i = 0; i < tries; ++i) {
            Builder trial = *this;
            trial.rollout_width_ = 0;
            trial.random_.state ^= i * 0x632BE59BD9B4E019ull;
            const int node = trial.apply(t, choices[i], 0);
            Builder rest = trial;
            std::vector<int> outs = done;
            outs.push_back(node);
            for (const Table p : pending) outs.push_back(rest.build({p, kAll}, 0));
            const int gates = count_live(rest.nodes, outs);
            if (gates < best_gates) {
                best_gates = gates;
                best_node = node;
                best = std::move(trial);
            }
        }
        best.rollout_width_ = rollout_width_;
        *this = std::move(best);
        return best_node;
    }

public:
    static int count_live(const std::vector<Node> &nodes, const std::vector<int> &outputs)
    {
        std::vector<bool> live(nodes.size(), false);
        std::vector<int> stack(outputs);
        int gates = 0;
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            if (live[static_cast<size_t>(n)]) continue;
            live[static_cast<size_t>(n)] = true;
            const Node &node = nodes[static_cast<size_t>(n)];
            if (node.op == kInput) continue;
            ++gates;
            stack.push_back(node.a);
            if (node.op != kNot) stack.push_back(node.b);
            if (node.op == kTern) stack.push_back(node.c);
        }
        return gates;
    }
    std::vector<Table> pending;  // outputs still to build after this one
    std::vector<int> done;       // outputs built so far

private:
    int apply(Target t, const Choice &c, int depth)
    {
        return set_ == kBinary ? apply_binary(t, c, depth) : apply_ternary(t, c, depth);
    }

    // The remainders of a split, as targets (the second of a multiplexer is
    // approximated by t itself).
    int remainders(Target t, const Choice &c, Target (&out)[2]) const
    {
        const Table S = nodes[static_cast<size_t>(c.s)].value;
        const Table on = t.care & S, off = t.care & ~S;
        if (set_ == kTernary) {
            if (c.kind == 0) {
                out[0] = ternary_rest(t, c.s, c.s2);
                return 1;
            }
            out[0] = {t.value, on};
            out[1] = {t.value, off};
            return 2;
        }
        switch (c.kind) {
        case 0: out[0] = {t.value, on}; return 1;
        case 1: out[0] = {t.value, off}; return 1;
        case 2: out[0] = {t.value, off}; return 1;
        case 3: out[0] = {~t.value, on}; return 1;
        case 4: out[0] = {t.value ^ S, t.care}; return 1;
        default: out[0] = {t.value, on}; out[1] = {t.value, off}; return 2;
        }
    }

    double refined(Target t, const Choice &c) const
    {
        Target r[2];
        const int n = remainders(t, c, r);
        double score = (set_ == kBinary && c.kind >= 5) ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            if (r[i].care == 0 || find(r[i]) >= 0) continue;
            score += one_gate_reach(r[i]) ? 1 : 1 + estimate(r[i]);
        }
        return score;
    }

    // Splits, binary gates (s is an existing node, S its value):
    //   0: t = S & R       where t is 0 outside S
    //   1: t = ~S & R      where t is 0 inside S
    //   2: t = S | R       where t is 1 inside S
    //   3: t = ~R & S      where t is 0 outside S
    //   4: t = S ^ R
    //   5: t = F ^ (S & G), F made first for t outside S
    //   6: t = F ^ (~S & G), F made first for t inside S
    std::vector<Choice> binary_choices(Target t)
    {
        const int n = static_cast<int>(nodes.size());
        std::vector<Choice> out;
        auto consider = [&](int kind, int s, double score) { out.push_back({kind, s, 0, score + jitter()}); };
        for (int s = 0; s < n; ++s) {
            const Table S = nodes[static_cast<size_t>(s)].value;
            const Table on = t.care & S, off = t.care & ~S;
            if (on == 0 || off == 0) continue;
            if ((t.value & off) == 0) {
                consider(0, s, 1 + estimate({t.value, on}));
                consider(3, s, 1 + estimate({~t.value, on}));
            }
            if ((t.value & on) == 0) consider(1, s, 1 + estimate({t.value, off}));
            if ((~t.value & on) == 0) consider(2, s, 1 + estimate({t.value, off}));
            if (support(t.value ^ S, t.care) < support(t.value, t.care))
                consider(4, s, 1 + estimate({t.value ^ S, t.care}));
            if (s < 6 || random_.below(4) == 0) {
                consider(5, s, 2 + estimate({t.value, off}) + estimate({t.value, on}));
                consider(6, s, 2 + estimate({t.value, on}) + estimate({t.value, off}));
            }
        }
        return out;
    }

    int apply_binary(Target t, const Choice &c, int depth)
    {
        const int s = c.s;
        const Table S = nodes[static_cast<size_t>(s)].value;
        const Table on = t.care & S, off = t.care & ~S;
        switch (c.kind) {
        case 0: return add(kAnd, s, build({t.value, on}, depth + 1));
        case 1: return add(kAndn, s, build({t.value, off}, depth + 1));
        case 2: return add(kOr, s, build({t.value, off}, depth + 1));
        case 3: return add(kAndn, build({~t.value, on}, depth + 1), s);
        case 4: return add(kXor, s, build({t.value ^ S, t.care}, depth + 1));
        case 5: {
            const int f = build({t.value, off}, depth + 1);
            const Table g = t.value ^ nodes[static_cast<size_t>(f)].value;
            if ((g & on) == 0) return f;
            const int gn = build({g, on}, depth + 1);
            return add(kXor, f, add(kAnd, s, gn));
        }
        default: {
            const int f = build({t.value, on}, depth + 1);
            const Table g = t.value ^ nodes[static_cast<size_t>(f)].value;
            if ((g & off) == 0) return f;
            const int gn = build({g, off}, depth + 1);
            return add(kXor, f, add(kAndn, s, gn));
        }
        }
    }

    // The cares left on the cells of nodes a and b where t is not constant.
    Table ternary_left(Target t, int i, int j) const
    {
        const Table a = nodes[static_cast<size_t>(i)].value, b = nodes[static_cast<size_t>(j)].value;
        const Table cells[4] = {~a & ~b, ~a & b, a & ~b, a & b};
        Table left = 0;
        for (const Table c : cells) {
            const Table m = c & t.care;
            const Table ones = m & t.value;
            if (ones != 0 && ones != m) left |= m;
        }
        return left;
    }

    // The target left by t = F(S1, S2, R): on each cell of S1, S2 where t is
    // not constant, R may be t or ~t (F tells which); the choice that leaves
    // R depending on the fewest inputs is taken.
    Target ternary_rest(Target t, int i, int j) const
    {
        const Table a = nodes[static_cast<size_t>(i)].value, b = nodes[static_cast<size_t>(j)].value;
        const Table cells[4] = {~a & ~b, ~a & b, a & ~b, a & b};
        Table mixed[4];
        int n = 0;
        Table left = 0;
        for (const Table c : cells) {
            const Table m = c & t.care;
            const Table ones = m & t.value;
            if (ones != 0 && ones != m) {
                mixed[n++] = m;
                left |= m;
            }
        }
        Target best{t.value, left};
        int best_support = support(t.value, left);
        for (unsigned flip = 1; flip < (1u << n) / 2; ++flip) {
            Table v = t.value;
            for (int k = 0; k < n; ++k)
                if ((flip >> k) & 1) v ^= mixed[k];
            const int sup = support(v, left);
            if (sup < best_support) {
                best_support = sup;
                best = {v, left};
            }
        }
        return best;
    }

    // Splits, ternary gates:
    //   0: t = F(S1, S2, R), R the target left on the cells of S1, S2 where t
    //      is not constant
    //   1: t = S ? G : F, F and G made in turn
    std::vector<Choice> ternary_choices(Target t)
    {
        const int n = static_cast<int>(nodes.size());
        std::vector<Choice> out;
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                const Table left = ternary_left(t, i, j);
                if (left == t.care) continue;
                out.push_back({0, i, j, 1 + estimate(ternary_rest(t, i, j)) + jitter()});
            }
            const Table a = nodes[static_cast<size_t>(i)].value;
            const Table on = t.care & a, off = t.care & ~a;
            if (on == 0 || off == 0) continue;
            if (i < 6 || random_.below(3) == 0)
                out.push_back({1, i, 0, 1 + estimate({t.value, on}) + estimate({t.value, off}) + jitter()});
        }
        return out;
    }

    int apply_ternary(Target t, const Choice &c, int depth)
    {
        if (c.kind == 0) {
            const int r = build(ternary_rest(t, c.s, c.s2), depth + 1);
            return gate3(t, c.s, c.s2, r);
        }
        const Table a = nodes[static_cast<size_t>(c.s)].value;
        const bool on_first = random_.below(2) == 0;
        const Table first = on_first ? (t.care & a) : (t.care & ~a);
        const Table second = t.care & ~first;
        const int f = build({t.value, first}, depth + 1);
        const int g = build({t.value, second}, depth + 1);
        return gate3(t, c.s, f, g);
    }

    // The gate of nodes a, b, c that gives t, t being a function of them.
    int gate3(Target t, int a, int b, int c)
    {
        const Table va = nodes[static_cast<size_t>(a)].value, vb = nodes[static_cast<size_t>(b)].value,
                    vc = nodes[static_cast<size_t>(c)].value;
        uint8_t imm = 0;
        for (int cell = 0; cell < 8; ++cell) {
            const Table m = ((cell & 4) ? va : ~va) & ((cell & 2) ? vb : ~vb) & ((cell & 1) ? vc : ~vc) & t.care;
            if ((m & t.value) != 0) imm = static_cast<uint8_t>(imm | 1u << cell);
        }
        return add(kTern, a, b, c, imm);
    }

    // Always succeeds: a multiplexer on the first input t depends on.
    int fallback(Target t, int depth)
    {
        for (int k = 0; k < 6; ++k) {
            const Table on = t.care & kVar[static_cast<size_t>(k)], off = t.care & ~kVar[static_cast<size_t>(k)];
            if (on == 0 || off == 0) continue;
            if ((t.value & t.care) == 0 || (t.value & t.care) == t.care) break;
            const int f = build({t.value, off}, depth + 1);
            const Table g = t.value ^ nodes[static_cast<size_t>(f)].value;
            if ((g & on) == 0) return f;
            const int gn = build({g, on}, depth + 1);
            if (set_ == kTernary) return gate3({t.value, t.care}, k, f, gn == f ? k : gn);
            return add(kXor, f, add(kAnd, k, gn));
        }
        // Constant on its cares: x0 ^ x0 or its complement.
        if (set_ == kTernary) return add(kTern, 0, 0, 0, (t.value & t.care) != 0 ? 0xFF : 0x00);
        const int zero = add(kXor, 0, 0);
        return (t.value & t.care) != 0 ? add(kNot, zero, zero) : zero;
    }

    GateSet set_;
    Random random_;
    double noise_;
    int lookahead_depth_, lookahead_width_, refine_;
    double cost4_, cost5_, cost6_;

public:
    int rollout_width_;
};

// A round of resynthesis kept: its number, the moves after which it met the
// network it kept, and its rebuild and length settings (below).
struct Round {
    uint64_t number, moves;
    int rebuild;
    int length;
};

struct Result {
    std::vector<Node> nodes;
    int outputs[4];
    int gates;
    uint64_t trial;
    std::vector<uint64_t> steps;   // the improvement steps taken, in order
    // Then the rounds of resynthesis kept, in order.
    std::vector<Round> rounds;
    // The rounds run next begin by building one output again over the rest
    // of the network, in one round of this many (0: none; below 0: two
    // outputs, in one round of minus this many). Each kept round records the
    // setting it ran with, so a box may change it between runs.
    int rebuild = 0;
    // And their walks take this many times the usual moves: a longer walk
    // drifts farther over the plateaus around the network it starts from.
    int length = 1;
};

// Marks the nodes the outputs need; returns the count of gates among them.
int live_gates(const std::vector<Node> &nodes, const int *outputs, std::vector<bool> &live)
{
    live.assign(nodes.size(), false);
    std::vector<int> stack(outputs, outputs + 4);
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        if (live[static_cast<size_t>(n)]) continue;
        live[static_cast<size_t>(n)] = true;
        const Node &node = nodes[static_cast<size_t>(n)];
        if (node.op == kInput) continue;
        stack.push_back(node.a);
        if (node.op != kNot) stack.push_back(node.b);
        if (node.op == kTern) stack.push_back(node.c);
    }
    int gates = 0;
    for (size_t i = 0; i < live.size(); ++i)
        if (live[i] && nodes[i].op != kInput) ++gates;
    return gates;
}

// Local rewriting: a gate whose value some other gate (or the inputs, one
// gate over them) already gives, or that one gate over other live nodes
// gives, takes that form when it leaves fewer gates live; repeated until no
// rewrite helps. Operands are taken only among nodes that do not depend on
// the rewritten one, so the network stays acyclic.
void depends_on(const std::vector<Node> &nodes, int n, std::vector<char> &dep)
{
    // dep[m]: m depends on n (m == n included). Nodes need not be in index
    // order after rewriting, so this settles by repeated passes.
    dep.assign(nodes.size(), 0);
    dep[static_cast<size_t>(n)] = 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t m = 6; m < nodes.size(); ++m) {
            if (dep[m]) continue;
            const Node &x = nodes[m];
            const bool d = dep[static_cast<size_t>(x.a)] || (x.op != kNot && dep[static_cast<size_t>(x.b)]) ||
                           (x.op == kTern && dep[static_cast<size_t>(x.c)]);
            if (d) {
                dep[m] = 1;
                changed = true;
            }
        }
    }
}

void rewrite(std::vector<Node> &nodes, const std::vector<int> &outputs, GateSet set)
{
    for (bool improved = true; improved;) {
        improved = false;
        int gates = Builder::count_live(nodes, outputs);
        std::vector<bool> live;
        {
            std::vector<int> outs = outputs;
            live.assign(nodes.size(), false);
            std::vector<int> stack(outs);
            while (!stack.empty()) {
                const int n = stack.back();
                stack.pop_back();
                if (live[static_cast<size_t>(n)]) continue;
                live[static_cast<size_t>(n)] = true;
                const Node &x = nodes[static_cast<size_t>(n)];
                if (x.op == kInput) continue;
                stack.push_back(x.a);
                if (x.op != kNot) stack.push_back(x.b);
                if (x.op == kTern) stack.push_back(x.c);
            }
        }
        std::vector<char> dep;
        for (size_t n = nodes.size(); n-- > 6 && !improved;) {
            if (!live[n]) continue;
            depends_on(nodes, static_cast<int>(n), dep);
            std::vector<int> pool;
            for (size_t m = 0; m < nodes.size(); ++m)
                if (!dep[m]) pool.push_back(static_cast<int>(m));
            const Table want = nodes[n].value;
            const Node saved = nodes[n];
            auto attempt = [&](Node candidate) {
                nodes[n] = candidate;
                const int now = Builder::count_live(nodes, outputs);
                if (now < gates) {
                    gates = now;
                    improved = true;
                    return true;
                }
                nodes[n] = saved;
                return false;
            };
            const size_t p = pool.size();
            if (set == kBinary) {
                for (size_t i = 0; i < p && !improved; ++i) {
                    const int a = pool[i];
                    const Table va = nodes[static_cast<size_t>(a)].value;
                    if (~va == want && attempt({kNot, a, a, 0, 0, want})) break;
                    for (size_t j = i + 1; j < p && !improved; ++j) {
                        const int b = pool[j];
                        const Table vb = nodes[static_cast<size_t>(b)].value;
                        if ((va & vb) == want && attempt({kAnd, a, b, 0, 0, want})) break;
                        if ((va | vb) == want && attempt({kOr, a, b, 0, 0, want})) break;
                        if ((va ^ vb) == want && attempt({kXor, a, b, 0, 0, want})) break;
                        if ((~va & vb) == want && attempt({kAndn, a, b, 0, 0, want})) break;
                        if ((va & ~vb) == want && attempt({kAndn, b, a, 0, 0, want})) break;
                    }
                }
                continue;
            }
            for (size_t i = 0; i < p && !improved; ++i) {
                const Table va = nodes[static_cast<size_t>(pool[i])].value;
                for (size_t j = i + 1; j < p && !improved; ++j) {
                    const Table vb = nodes[static_cast<size_t>(pool[j])].value;
                    const Table cells2[4] = {~va & ~vb, ~va & vb, va & ~vb, va & vb};
                    for (size_t k = j + 1; k < p && !improved; ++k) {
                        const Table vc = nodes[static_cast<size_t>(pool[k])].value;
                        uint8_t imm = 0;
                        bool ok = true;
                        for (int cell = 0; cell < 8 && ok; ++cell) {
                            const Table m = cells2[cell >> 1] & ((cell & 1) ? vc : ~vc);
                            const Table ones = m & want;
                            if (ones == 0) continue;
                            if (ones != m) ok = false;
                            imm = static_cast<uint8_t>(imm | 1u << cell);
                        }
                        if (ok && attempt({kTern, pool[i], pool[j], pool[k], imm, want})) break;
                    }
                }
            }
        }
    }
}

// The live nodes in an order where every operand comes before its use, the
// inputs first; outputs renumbered to match.
void reorder(std::vector<Node> &nodes, int (&outputs)[4])
{
    std::vector<int> at(nodes.size(), -1);
    std::vector<Node> out(nodes.begin(), nodes.begin() + 6);
    for (int k = 0; k < 6; ++k) at[static_cast<size_t>(k)] = k;
    // Depth-first from each output, operands before the node.
    auto place = [&](auto &&self, int n) -> int {
        if (at[static_cast<size_t>(n)] >= 0) return at[static_cast<size_t>(n)];
        Node x = nodes[static_cast<size_t>(n)];
        x.a = self(self, x.a);
        if (x.op != kNot) x.b = self(self, x.b);
        if (x.op == kTern) x.c = self(self, x.c);
        out.push_back(x);
        return at[static_cast<size_t>(n)] = static_cast<int>(out.size()) - 1;
    };
    for (int &o : outputs) o = place(place, o);
    nodes = std::move(out);
}

// Builds the outputs in `mask` of box `box` on top of r's network (whose
// other outputs are kept, with the gates they need), by settings drawn from
// `r`: the seed, how the search weighs its splits, and the order of the
// outputs.
Result build_outputs(int box, GateSet set, const Result &from, unsigned mask, Random &r)
{
    const uint64_t seed = r.next();
    Builder::Settings settings{};
    settings.noise = 0.25 + 2.0 * r.unit();
    settings.lookahead_depth = 1 + r.below(3);
    settings.lookahead_width = 3 + r.below(3);
    settings.rollout_width = r.below(3) == 0 ? 0 : 2 + r.below(4);
    settings.refine = set == kBinary ? 8 + r.below(17) : 4 + r.below(13);
    const double scale = set == kBinary ? 1.0 : 0.45;
    settings.cost4 = scale * (3.5 + 3.0 * r.unit());
    settings.cost5 = settings.cost4 * (1.7 + 0.6 * r.unit());
    settings.cost6 = settings.cost5 * (1.7 + 0.6 * r.unit());
    int order[4] = {0, 1, 2, 3};
    for (int i = 3; i > 0; --i) std::swap(order[i], order[r.below(i + 1)]);

    Builder b(set, seed, settings);
    Result out;
    out.trial = from.trial;
    // The kept outputs' gates, in their order (operands first).
    if (mask != 0xF) {
        std::vector<int> kept;
        for (int k = 0; k < 4; ++k)
            if (!((mask >> k) & 1)) kept.push_back(from.outputs[k]);
        std::vector<bool> live;
        int all[4] = {kept[0], kept[0], kept[0], kept[0]};
        for (size_t i = 0; i < kept.size(); ++i) all[i] = kept[i];
        live_gates(from.nodes, all, live);
        std::vector<int> at(from.nodes.size(), -1);
        for (int k = 0; k < 6; ++k) at[static_cast<size_t>(k)] = k;
        for (size_t i = 6; i < from.nodes.size(); ++i) {
            if (!live[i]) continue;
            Node x = from.nodes[i];
            x.a = at[static_cast<size_t>(x.a)];
            x.b = at[static_cast<size_t>(x.b)];
            x.c = at[static_cast<size_t>(x.c)];
            at[i] = static_cast<int>(b.nodes.size());
            b.nodes.push_back(x);
        }
        for (int k = 0; k < 4; ++k)
            if (!((mask >> k) & 1)) {
                out.outputs[k] = at[static_cast<size_t>(from.outputs[k])];
                b.done.push_back(out.outputs[k]);
            }
    }
    std::vector<int> todo;
    for (int k : order)
        if ((mask >> k) & 1) todo.push_back(k);
    for (size_t i = 0; i < todo.size(); ++i) {
        b.pending.clear();
        for (size_t j = i + 1; j < todo.size(); ++j) b.pending.push_back(output_table(box, todo[j]));
        const int k = todo[i];
        out.outputs[k] = b.build({output_table(box, k), kAll}, 0);
        b.done.push_back(out.outputs[k]);
    }
    out.nodes = std::move(b.nodes);
    rewrite(out.nodes, std::vector<int>(out.outputs, out.outputs + 4), set);
    reorder(out.nodes, out.outputs);
    std::vector<bool> live;
    out.gates = live_gates(out.nodes, out.outputs, live);
    return out;
}

Random step_random(int box, GateSet set, uint64_t trial, uint64_t step)
{
    Random r{(static_cast<uint64_t>(box) << 56) ^ (static_cast<uint64_t>(set) << 48) ^ trial};
    r.state ^= step * 0xD1B54A32D192ED03ull;
    r.next();
    return r;
}

// Trial `trial` of box `box`: a build of all four outputs from its seed.
Result build_box(int box, GateSet set, uint64_t trial)
{
    Random r = step_random(box, set, trial, 0);
    Result empty;
    empty.trial = trial;
    return build_outputs(box, set, empty, 0xF, r);
}

// Step `step` (1, 2, ...) of a trial's improvement: one or two outputs, drawn
// from the step's seed, are built again on the rest of the network.
Result improve_step(int box, GateSet set, const Result &from, uint64_t step)
{
    Random r = step_random(box, set, from.trial, step);
    unsigned mask = 1u << r.below(4);
    if (r.below(5) < 2) mask |= 1u << r.below(4);
    return build_outputs(box, set, from, mask, r);
}

bool gives_box(int box, const Result &r)
{
    for (int bit = 0; bit < 4; ++bit)
        if (r.nodes[static_cast<size_t>(r.outputs[bit])].value != output_table(box, bit)) return false;
    return true;
}

std::string operand(const Result &r, int n, const std::vector<int> &name)
{
    const Node &node = r.nodes[static_cast<size_t>(n)];
    std::string text(1, node.op == kInput ? 'x' : 't');
    text += std::to_string(node.op == kInput ? node.a : name[static_cast<size_t>(n)]);
    return text;
}

const char *op_name(Op op)
{
    switch (op) {
    case kAnd: return "SBOX_AND";
    case kOr: return "SBOX_OR";
    case kXor: return "SBOX_XOR";
    case kAndn: return "SBOX_ANDN";
    case kNot: return "SBOX_NOT";
    case kTern: return "SBOX_TERN";
    default: return "?";
    }
}

std::string hex2(unsigned v)
{
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v & 0xFFu);
    return s;
}

std::string render(GateSet set, const std::vector<Result> &results)
{
    std::string text = "// Generated by tools/sbox-gates from S_Box (tables.h); do not edit.\n"
                       "// Box n (1..8) maps inputs x0..x5, row 2*x0 + x5 and column\n"
                       "// 8*x1 + 4*x2 + 2*x3 + x4, to y0..y3, bits 0..3 of its entry. The includer\n";
    if (set == kBinary)
        text += "// defines SBOX_V, SBOX_FN and the gates SBOX_AND, SBOX_OR, SBOX_XOR,\n"
                "// SBOX_ANDN(a, b) = ~a & b and SBOX_NOT.\n\n";
    else
        text += "// defines SBOX_V, SBOX_FN and SBOX_TERN(a, b, c, imm): bit 4*A + 2*B + C\n"
                "// of imm is the result where a, b, c are A, B, C (vpternlogd's table).\n\n";
    int total = 0;
    std::string counts;
    for (int box = 0; box < 8; ++box) {
        const Result &r = results[static_cast<size_t>(box)];
        std::vector<bool> live;
        live_gates(r.nodes, r.outputs, live);
        std::vector<int> name(r.nodes.size(), -1);
        int next = 0;
        for (size_t i = 6; i < r.nodes.size(); ++i)
            if (live[i]) name[i] = next++;
        total += r.gates;
        counts += (box ? ", " : "") + std::to_string(r.gates);
        text += "// S" + std::to_string(box + 1) + ": " + std::to_string(r.gates) + " gates (trial " +
                std::to_string(r.trial) + ", " + std::to_string(r.steps.size()) + " steps" +
                (r.rounds.empty() ? std::string() : ", " + std::to_string(r.rounds.size()) + " rounds") + ")\n";
        for (size_t i = 0; i < r.steps.size(); i += 12) {
            text += "// S" + std::to_string(box + 1) + " steps:";
            for (size_t j = i; j < r.steps.size() && j < i + 12; ++j) {
                text += ' ';
                text += std::to_string(r.steps[j]);
            }
            text += "\n";
        }
        // The rounds in runs of one setting, each run after lines that give
        // its settings where they differ from the run before (none and the
        // usual length at first), eight rounds a line.
        for (size_t i = 0, line = 0; i < r.rounds.size(); ++i) {
            const int every = r.rounds[i].rebuild, length = r.rounds[i].length;
            if (length != (i == 0 ? 1 : r.rounds[i - 1].length)) {
                text += "// S" + std::to_string(box + 1) + " length: " + std::to_string(length) + "\n";
                line = 0;
            }
            if (every != (i == 0 ? 0 : r.rounds[i - 1].rebuild)) {
                text += "// S" + std::to_string(box + 1) + " rebuild: " +
                        (every == 0  ? std::string("none")
                         : every > 0 ? "1 in " + std::to_string(every)
                                     : "two outputs, 1 in " + std::to_string(-every)) +
                        "\n";
                line = 0;
            }
            if (line == 0) text += "// S" + std::to_string(box + 1) + " rounds:";
            text += ' ' + std::to_string(r.rounds[i].number) + ':' + std::to_string(r.rounds[i].moves);
            if (++line == 8 || i + 1 == r.rounds.size() || r.rounds[i + 1].rebuild != every ||
                r.rounds[i + 1].length != length) {
                text += "\n";
                line = 0;
            }
        }
        text += "SBOX_FN void sbox" + std::to_string(box + 1) +
                "(SBOX_V x0, SBOX_V x1, SBOX_V x2, SBOX_V x3, SBOX_V x4, SBOX_V x5,\n"
                "           SBOX_V &y0, SBOX_V &y1, SBOX_V &y2, SBOX_V &y3)\n{\n";
        for (size_t i = 6; i < r.nodes.size(); ++i) {
            if (!live[i]) continue;
            const Node &n = r.nodes[i];
            std::string args = operand(r, n.a, name);
            if (n.op != kNot) args += ", " + operand(r, n.b, name);
            if (n.op == kTern) args += ", " + operand(r, n.c, name) + ", " + hex2(n.imm);
            text += "    const SBOX_V t" + std::to_string(name[i]) + " = " + op_name(n.op) + "(" + args + ");\n";
        }
        for (int bit = 0; bit < 4; ++bit)
            text += "    y" + std::to_string(bit) + " = " + operand(r, r.outputs[bit], name) + ";\n";
        text += "}\n\n";
    }
    text += "// Gates per box, S1..S8 (" + std::to_string(total) + " in all).\n";
    text += std::string("inline constexpr int ") + (set == kBinary ? "kSboxGates" : "kSboxTernaryGates") +
            "[8] = {" + counts + "};\n";
    return text;
}

bool write_file(const char *path, const std::string &text)
{
    FILE *out = std::fopen(path, "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "sbox-gates: %s: cannot write\n", path);
        return false;
    }
    return true;
}

// The trial numbers, improvement steps and rounds recorded in a file this
// program wrote, for each box.
bool read_trials(const char *path, uint64_t (&trials)[8], std::vector<uint64_t> (&steps)[8],
                 std::vector<Round> (&rounds)[8])
{
    std::ifstream in(path);
    std::string line;
    int found = 0;
    // Each box's rebuild setting as the lines so far give it: the rounds
    // that follow a rebuild line ran with it.
    int rebuild[8] = {};
    int length[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    while (std::getline(in, line)) {
        int box = 0, gates = 0, count = 0;
        unsigned long long trial = 0;
        if (std::sscanf(line.c_str(), "// S%d: %d gates (trial %llu, %d steps)", &box, &gates, &trial, &count) == 4 &&
            box >= 1 && box <= 8) {
            trials[box - 1] = trial;
            found |= 1 << (box - 1);
            continue;
        }
        int used = 0;
        if (std::sscanf(line.c_str(), "// S%d steps:%n", &box, &used) == 1 && used > 0 && box >= 1 && box <= 8) {
            std::istringstream rest(line.substr(static_cast<size_t>(used)));
            unsigned long long step = 0;
            while (rest >> step) steps[box - 1].push_back(step);
            continue;
        }
        int every = 0;
        if (std::sscanf(line.c_str(), "// S%d rebuild: 1 in %d", &box, &every) == 2 && box >= 1 && box <= 8 &&
            every > 0) {
            rebuild[box - 1] = every;
            continue;
        }
        if (std::sscanf(line.c_str(), "// S%d rebuild: two outputs, 1 in %d", &box, &every) == 2 && box >= 1 &&
            box <= 8 && every > 0) {
            rebuild[box - 1] = -every;
            continue;
        }
        if (std::sscanf(line.c_str(), "// S%d length: %d", &box, &every) == 2 && box >= 1 && box <= 8 &&
            every > 0) {
            length[box - 1] = every;
            continue;
        }
        if (std::sscanf(line.c_str(), "// S%d rebuild: none%n", &box, &used) == 1 && used > 0 && box >= 1 &&
            box <= 8) {
            rebuild[box - 1] = 0;
            continue;
        }
        if (std::sscanf(line.c_str(), "// S%d rounds:%n", &box, &used) == 1 && used > 0 && box >= 1 && box <= 8) {
            std::istringstream rest(line.substr(static_cast<size_t>(used)));
            unsigned long long round = 0, moves = 0;
            char colon = 0;
            while (rest >> round >> colon >> moves && colon == ':')
                rounds[box - 1].push_back({round, moves, rebuild[box - 1], length[box - 1]});
        }
    }
    if (found != 0xFF) {
        std::fprintf(stderr, "sbox-gates: %s: no trial number for every box\n", path);
        return false;
    }
    return true;
}

const char *set_name(GateSet set) { return set == kBinary ? "binary" : "ternary"; }


// Steps 1..steps on a trial's network, each kept when the network comes out
// smaller: so the record stays short and a replay fast.
void improve(int box, GateSet set, Result &current, uint64_t steps)
{
    for (uint64_t step = current.steps.empty() ? 1 : current.steps.back() + 1; step <= steps; ++step) {
        Result next = improve_step(box, set, current, step);
        if (next.gates < current.gates) {
            next.steps = std::move(current.steps);
            next.steps.push_back(step);
            current = std::move(next);
        }
    }
}

// Resynthesis of one gate at a time over the rest of the network, two-input
// gates only. A gate's value matters only on the inputs where flipping it
// would change an output (its care mask); anywhere else it may take any
// value. A move puts a gate g in a new form over nodes that do not depend on
// it: an existing node, or one to three new gates, matching g on its
// cares. The gates only g needed then go, so a move pays when the new form
// costs less than them. A round is a random walk of such moves: smaller
// networks always taken, equal ones often and one gate larger rarely, so
// that the walk leaves a local minimum; the round keeps the smallest network
// it met. Every choice comes from the round number.

Table gate_value(const Node &x, const std::vector<Node> &nodes)
{
    const Table a = nodes[static_cast<size_t>(x.a)].value, b = nodes[static_cast<size_t>(x.b)].value;
    switch (x.op) {
    case kAnd: return a & b;
    case kOr: return a | b;
    case kXor: return a ^ b;
    case kAndn: return ~a & b;
    case kNot: return ~a;
    default: return x.value;
    }
}

// Values again from the operands; nodes in order, operands first.
void evaluate(std::vector<Node> &nodes)
{
    for (size_t i = 6; i < nodes.size(); ++i) nodes[i].value = gate_value(nodes[i], nodes);
}

// The inputs where node n's value reaches an output.
Table care_of(const std::vector<Node> &nodes, const int (&outputs)[4], size_t n)
{
    std::vector<Node> flipped(nodes);
    flipped[n].value = ~flipped[n].value;
    for (size_t i = n + 1; i < flipped.size(); ++i) flipped[i].value = gate_value(flipped[i], flipped);
    Table care = 0;
    for (const int o : outputs)
        care |= flipped[static_cast<size_t>(o)].value ^ nodes[static_cast<size_t>(o)].value;
    return care;
}

// One gate over existing nodes (b unused for NOT).
struct Gate {
    Op op;
    int a, b;
    Table value;
};

// A new form of a gate: k = 0, the existing node `alias`; k = 1, gate top
// over existing nodes; k = 2, top over an existing node and the new gate
// inner (the operand -1 of top); k = 3, top over the new gates inner and
// inner2 (operands -1 and -2).
struct Form {
    int k;
    int alias;
    Gate inner, top, inner2;
};

class Resynth {
public:
    Resynth(std::vector<Node> nodes, const int (&outputs)[4]) : nodes_(std::move(nodes))
    {
        std::copy(outputs, outputs + 4, outputs_);
    }

    int gates() const { return Builder::count_live(nodes_, std::vector<int>(outputs_, outputs_ + 4)); }

    // One move on gate n; `slack` is how many gates more than now the
    // network may have after it (0: no larger). Returns whether it moved.
    bool move(size_t n, int slack, bool wander, Random &random, int max_k)
    {
        const int now = gates();
        const Table care = care_of(nodes_, outputs_, n);
        const Table want = nodes_[n].value;
        // Nodes that do not depend on n: those before it (nodes are in order),
        // and later ones none of whose operands do.
        std::vector<char> dep(nodes_.size(), 0);
        dep[n] = 1;
        for (size_t m = n + 1; m < nodes_.size(); ++m) {
            const Node &x = nodes_[m];
            dep[m] = dep[static_cast<size_t>(x.a)] || (x.op != kNot && dep[static_cast<size_t>(x.b)]);
        }
        // The gates still needed with n taken as given: what a form's
        // operands cost beyond them is their cone outside that set.
        std::vector<char> kept(nodes_.size(), 0);
        {
            std::vector<int> stack(outputs_, outputs_ + 4);
            while (!stack.empty()) {
                const size_t m = static_cast<size_t>(stack.back());
                stack.pop_back();
                if (kept[m]) continue;
                kept[m] = 1;
                const Node &x = nodes_[m];
                if (x.op == kInput || m == n) continue;
                stack.push_back(x.a);
                if (x.op != kNot) stack.push_back(x.b);
            }
        }
        kept[n] = 0;
        int base = 0;
        for (size_t m = 6; m < nodes_.size(); ++m) base += kept[m];
        // Nodes needed only under n are not dependent on n but are not in
        // `kept`: using one as an operand costs its cone outside `kept`.
        std::vector<int> extra(nodes_.size(), 0);
        std::vector<int> pool;
        for (size_t m = 0; m < nodes_.size(); ++m) {
            if (dep[m]) continue;
            pool.push_back(static_cast<int>(m));
            if (kept[m] || m < 6) continue;
            std::vector<char> seen(nodes_.size(), 0);
            std::vector<size_t> stack{m};
            int cone = 0;
            while (!stack.empty()) {
                const size_t q = stack.back();
                stack.pop_back();
                if (seen[q] || kept[q] || q < 6) continue;
                seen[q] = 1;
                ++cone;
                stack.push_back(static_cast<size_t>(nodes_[q].a));
                if (nodes_[q].op != kNot) stack.push_back(static_cast<size_t>(nodes_[q].b));
            }
            extra[m] = cone;
        }
        // Every one-gate value over the pool.
        std::vector<Gate> ones;
        ones.reserve(pool.size() * pool.size() * 5 / 2 + pool.size());
        for (size_t i = 0; i < pool.size(); ++i) {
            const int a = pool[i];
            const Table va = nodes_[static_cast<size_t>(a)].value;
            ones.push_back({kNot, a, a, ~va});
            for (size_t j = i + 1; j < pool.size(); ++j) {
                const int b = pool[j];
                const Table vb = nodes_[static_cast<size_t>(b)].value;
                ones.push_back({kAnd, a, b, va & vb});
                ones.push_back({kOr, a, b, va | vb});
                ones.push_back({kXor, a, b, va ^ vb});
                ones.push_back({kAndn, a, b, ~va & vb});
                ones.push_back({kAndn, b, a, va & ~vb});
            }
        }
        std::vector<Table> values(ones.size());
        for (size_t i = 0; i < ones.size(); ++i) values[i] = ones[i].value;
        auto cost_of = [&](const Gate &g) {
            return extra[static_cast<size_t>(g.a)] + (g.op != kNot && g.b != g.a ? extra[static_cast<size_t>(g.b)] : 0);
        };
        // The cheapest forms, one of them drawn at random.
        int best = 1 << 30;
        uint64_t ties = 0;
        Form chosen{};
        auto offer = [&](int cost, const Form &f) {
            if (wander) {
                // Any form within the limit, the same form as now included.
                if (cost > now + slack) return;
                best = std::min(best, cost);
                ++ties;
                if (random.next() % ties == 0) chosen = f;
                return;
            }
            if (cost > best) return;
            if (cost < best) {
                best = cost;
                ties = 0;
            }
            ++ties;
            if (random.next() % ties == 0) chosen = f;
        };
        // The largest cost a form may have to be offered.
        const auto limit = [&] { return wander ? now + slack : best; };
        for (const int m : pool)
            if (matches(nodes_[static_cast<size_t>(m)].value, want, care) && static_cast<size_t>(m) != n)
                offer(base + extra[static_cast<size_t>(m)], {0, m, {}, {}, {}});
        for (const Gate &g : ones)
            if (matches(g.value, want, care)) offer(base + 1 + cost_of(g), {1, -1, {}, g, {}});
        if (max_k >= 2 && (wander || best > base + 1)) {
            // top(a, Y) with Y one gate: the cares and value Y must have.
            for (const int a : pool) {
                const Table va = nodes_[static_cast<size_t>(a)].value;
                const int ca = extra[static_cast<size_t>(a)];
                struct Need {
                    Op op;
                    bool y_first;
                    Table value, care;
                };
                Need needs[6];
                int count = 0;
                needs[count++] = {kXor, false, want ^ va, care};
                if ((want & care & ~va) == 0) {
                    needs[count++] = {kAnd, false, want, care & va};
                    needs[count++] = {kAndn, true, ~want, care & va};  // ~Y & a
                }
                if ((~want & care & va) == 0) needs[count++] = {kOr, false, want, care & ~va};
                if ((want & care & va) == 0) needs[count++] = {kAndn, false, want, care & ~va};  // ~a & Y
                if (a == pool.front()) needs[count++] = {kNot, false, ~want, care};
                for (int k = 0; k < count; ++k) {
                    const Need &need = needs[k];
                    const int top_cost = base + 2 + (need.op == kNot ? 0 : ca);
                    if (top_cost > limit()) continue;
                    for (size_t i = 0; i < ones.size(); ++i) {
                        // The values alone, in a row: the scan that takes the time.
                        if (((values[i] ^ need.value) & need.care) != 0) continue;
                        const Gate &g = ones[i];
                        const int c = top_cost + cost_of(g);
                        if (c > limit()) continue;
                        Gate top{need.op, need.y_first ? -1 : a, need.y_first ? a : -1, 0};
                        if (need.op == kNot) top = {kNot, -1, -1, 0};
                        offer(c, {2, -1, g, top, {}});
                    }
                }
            }
        }
        if (max_k >= 3 && (wander || best > base + 2)) {
            // top(X, Y), X and Y one gate each. An XOR by a table of the
            // ones' values on the cares; AND, OR and AND-NOT over the ones
            // that can take each side.
            std::vector<std::pair<Table, uint32_t>> keyed;
            keyed.reserve(ones.size());
            for (size_t i = 0; i < ones.size(); ++i) keyed.push_back({ones[i].value & care, static_cast<uint32_t>(i)});
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto &x, const auto &y) { return x.first < y.first; });
            std::vector<int> cost1(ones.size());
            for (size_t i = 0; i < ones.size(); ++i) cost1[i] = cost_of(ones[i]);
            for (size_t i = 0; i < ones.size(); ++i) {
                const int ci = base + 3 + cost1[i];
                if (ci > limit()) continue;
                const Table key = (want ^ ones[i].value) & care;
                auto it = std::lower_bound(keyed.begin(), keyed.end(), std::pair<Table, uint32_t>{key, 0});
                for (; it != keyed.end() && it->first == key; ++it) {
                    if (it->second <= i) continue;
                    const int c = ci + cost1[it->second];
                    if (c > limit()) continue;
                    offer(c, {3, -1, ones[i], {kXor, -1, -2, 0}, ones[it->second]});
                }
            }
            // AND: both cover want's ones; OR: both inside them; ~X & Y: Y
            // covers them and X misses them.
            std::vector<uint32_t> cover, inside;
            for (size_t i = 0; i < ones.size(); ++i) {
                if (base + 3 + cost1[i] > limit()) continue;
                if ((want & care & ~ones[i].value) == 0) cover.push_back(static_cast<uint32_t>(i));
                if ((~want & care & ones[i].value) == 0) inside.push_back(static_cast<uint32_t>(i));
            }
            const Table zeros = ~want & care, wanted = want & care;
            for (size_t p = 0; p < cover.size(); ++p) {
                const Gate &x = ones[cover[p]];
                for (size_t q = p + 1; q < cover.size(); ++q) {
                    const Gate &y = ones[cover[q]];
                    if ((x.value & y.value & zeros) != 0) continue;
                    const int c = base + 3 + cost1[cover[p]] + cost1[cover[q]];
                    if (c <= limit()) offer(c, {3, -1, x, {kAnd, -1, -2, 0}, y});
                }
            }
            for (size_t p = 0; p < inside.size(); ++p) {
                const Gate &x = ones[inside[p]];
                for (size_t q = p + 1; q < inside.size(); ++q) {
                    const Gate &y = ones[inside[q]];
                    if (((x.value | y.value) & wanted) != wanted) continue;
                    const int c = base + 3 + cost1[inside[p]] + cost1[inside[q]];
                    if (c <= limit()) offer(c, {3, -1, x, {kOr, -1, -2, 0}, y});
                }
            }
            // ~X & Y: Y covers want's ones, X is 0 on them and 1 on Y's zeros.
            std::vector<uint32_t> misses;
            for (size_t i = 0; i < ones.size(); ++i)
                if (base + 3 + cost1[i] <= limit() && (ones[i].value & wanted) == 0)
                    misses.push_back(static_cast<uint32_t>(i));
            for (const uint32_t yq : cover) {
                const Gate &y = ones[yq];
                const Table need = y.value & zeros;
                for (const uint32_t xq : misses) {
                    const Gate &x = ones[xq];
                    if ((need & ~x.value) != 0) continue;
                    const int c = base + 3 + cost1[xq] + cost1[yq];
                    if (c <= limit()) offer(c, {3, -1, x, {kAndn, -1, -2, 0}, y});
                }
            }
        }
        if (ties == 0 || best > now + slack) return false;
        std::vector<Node> next = nodes_;
        int out[4];
        std::copy(outputs_, outputs_ + 4, out);
        if (chosen.k == 0) {
            for (Node &x : next) {
                if (x.op == kInput) continue;
                if (x.a == static_cast<int>(n)) x.a = chosen.alias;
                if (x.b == static_cast<int>(n)) x.b = chosen.alias;
            }
            for (int &o : out)
                if (o == static_cast<int>(n)) o = chosen.alias;
        } else if (chosen.k == 1) {
            next[n] = {chosen.top.op, chosen.top.a, chosen.top.b, 0, 0, 0};
        } else {
            const int y = static_cast<int>(next.size());
            next.push_back({chosen.inner.op, chosen.inner.a, chosen.inner.b, 0, 0, 0});
            Gate t = chosen.top;
            if (t.a < 0) t.a = y;
            if (t.b < 0) t.b = y;
            next[n] = {t.op, t.a, t.op == kNot ? t.a : t.b, 0, 0, 0};
        }
        if (chosen.k == 3) {
            const int x = static_cast<int>(next.size()) - 1;  // inner, added above
            const int y = static_cast<int>(next.size());
            next.push_back({chosen.inner2.op, chosen.inner2.a, chosen.inner2.b, 0, 0, 0});
            next[n] = {chosen.top.op, x, y, 0, 0, 0};
        }
        // In order again (the new gate and later operands may come after n),
        // the dead dropped, the values from the operands.
        std::vector<Node> order(next.begin(), next.begin() + 6);
        std::vector<int> at(next.size(), -1);
        for (int k = 0; k < 6; ++k) at[static_cast<size_t>(k)] = k;
        auto place = [&](auto &&self, int m) -> int {
            if (at[static_cast<size_t>(m)] >= 0) return at[static_cast<size_t>(m)];
            Node x = next[static_cast<size_t>(m)];
            x.a = self(self, x.a);
            x.b = x.op == kNot ? x.a : self(self, x.b);
            order.push_back(x);
            return at[static_cast<size_t>(m)] = static_cast<int>(order.size()) - 1;
        };
        for (int &o : out) o = place(place, o);
        evaluate(order);
        for (int k = 0; k < 4; ++k)
            if (order[static_cast<size_t>(out[k])].value != nodes_[static_cast<size_t>(outputs_[k])].value)
                return false;  // cannot happen: a form matches on every care
        const int after = Builder::count_live(order, std::vector<int>(out, out + 4));
        if (after > now + slack) return false;
        nodes_ = std::move(order);
        std::copy(out, out + 4, outputs_);
        return true;
    }

    std::vector<Node> nodes_;
    int outputs_[4];
};

// Round `round` of the walk on a box's two-input network, from `from`: the
// smallest network the walk met in its first `stop` moves (from itself if
// it met none smaller), and in `met` the moves after which it met it. A
// replay stops where the search met the network it kept.
Result polish_round(int box, const Result &from, uint64_t round, int rebuild, int length, uint64_t stop,
                    uint64_t &met)
{
    Random r = step_random(box, kBinary, from.trial, (uint64_t{1} << 40) + round);
    const int moves = from.gates * (20 + r.below(20)) * length;
    const int wander_in = 4 + r.below(12);  // one move in this many wanders
    const int uphill_in = 2 + r.below(4);   // and one wander in this many may add a gate
    Resynth walk(from.nodes, from.outputs);
    if (rebuild != 0 && r.below(std::abs(rebuild)) == 0) {
        // One output, or two (drawn in turn, so now and then the same one).
        unsigned mask = 1u << r.below(4);
        if (rebuild < 0) mask |= 1u << r.below(4);
        const Result again = build_outputs(box, kBinary, from, mask, r);
        walk = Resynth(again.nodes, again.outputs);
    }
    Result best = from;
    met = 0;
    for (int i = 0; i < moves && static_cast<uint64_t>(i) < stop; ++i) {
        const size_t n = 6 + static_cast<size_t>(r.below(static_cast<int>(walk.nodes_.size()) - 6));
        const bool wander = r.below(wander_in) == 0;
        const int slack = wander && r.below(uphill_in) == 0 ? 1 : 0;
        if (!walk.move(n, slack, wander, r, 3)) continue;
        const int gates = walk.gates();
        if (gates < best.gates) {
            best.nodes = walk.nodes_;
            std::copy(walk.outputs_, walk.outputs_ + 4, best.outputs);
            best.gates = gates;
            met = static_cast<uint64_t>(i) + 1;
        }
    }
    return best;
}

// Rounds from `first` (or after the last recorded one, if later) up to
// `rounds`, on a two-input network, with the box's rebuild setting, each
// kept when the network comes out smaller; `report`: each kept round is
// told on stderr, so that a long run's progress shows as it goes.
void polish(int box, Result &current, uint64_t rounds, uint64_t first = 1, bool report = false)
{
    for (uint64_t round = std::max(first, current.rounds.empty() ? 1 : current.rounds.back().number + 1);
         round <= rounds; ++round) {
        uint64_t moves = 0;
        Result next = polish_round(box, current, round, current.rebuild, current.length, UINT64_MAX, moves);
        if (next.gates < current.gates) {
            next.rounds = std::move(current.rounds);
            next.rounds.push_back({round, moves, current.rebuild, current.length});
            if (report)
                std::fprintf(stderr, "sbox-gates: S%d: %d gates after round %llu:%llu (rebuild %d, length %d)\n",
                             box + 1, next.gates, static_cast<unsigned long long>(round),
                             static_cast<unsigned long long>(moves), current.rebuild, current.length);
            current = std::move(next);
        }
    }
}

// The trial again from its recorded steps and rounds alone.
bool replay_trial(int box, GateSet set, uint64_t trial, const std::vector<uint64_t> &steps,
                  const std::vector<Round> &rounds, Result &out)
{
    out = build_box(box, set, trial);
    for (const uint64_t step : steps) {
        Result next = improve_step(box, set, out, step);
        if (next.gates >= out.gates) return false;
        next.steps = std::move(out.steps);
        next.steps.push_back(step);
        out = std::move(next);
    }
    if (set != kBinary && !rounds.empty()) return false;
    for (const Round &round : rounds) {
        uint64_t met = 0;
        Result next = polish_round(box, out, round.number, round.rebuild, round.length, round.moves, met);
        if (next.gates >= out.gates || met != round.moves) return false;
        next.rounds = std::move(out.rounds);
        next.rounds.push_back(round);
        out = std::move(next);
    }
    if (!rounds.empty()) {
        out.rebuild = rounds.back().rebuild;
        out.length = rounds.back().length;
    }
    return true;
}

bool better(const Result &a, const Result &b)
{
    return a.gates < b.gates || (a.gates == b.gates && a.trial < b.trial);
}

}  // namespace

int main(int argc, char **argv)
{
    const bool search = argc == 6 && std::strcmp(argv[1], "search") == 0;
    const bool polishing = argc >= 8 && argc <= 10 && std::strcmp(argv[1], "polish") == 0;
    const bool walking = argc == 8 && std::strcmp(argv[1], "walk") == 0;
    const bool replay = (argc == 6 && std::strcmp(argv[1], "replay") == 0) || polishing || walking;
    if (!search && !replay) {
        std::fprintf(stderr,
                     "usage: sbox-gates search TRIALS STEPS BINARY TERNARY\n"
                     "       sbox-gates replay BINARY TERNARY OUT_BINARY OUT_TERNARY\n"
                     "       sbox-gates polish ROUNDS REBUILD BINARY TERNARY OUT_BINARY OUT_TERNARY [FIRST [LENGTH]]\n"
                     "       sbox-gates walk TRIALS ROUNDS BINARY TERNARY OUT_BINARY OUT_TERNARY\n");
        return 2;
    }
    // The file arguments after the command (and ROUNDS).
    char **files = argv + (polishing || walking ? 4 : 2);
    const uint64_t round_count = polishing ? std::strtoull(argv[2], nullptr, 10)
                                 : walking ? std::strtoull(argv[3], nullptr, 10)
                                           : 0;
    const uint64_t walk_trials = walking ? std::strtoull(argv[2], nullptr, 10) : 0;
    const int rebuild_every = polishing ? std::atoi(argv[3]) : 0;
    const uint64_t first_round = polishing && argc >= 9 ? std::strtoull(argv[8], nullptr, 10) : 1;
    const int walk_length = polishing && argc == 10 ? std::max(1, std::atoi(argv[9])) : 1;
    // results[set][box], set 0 binary, 1 ternary.
    std::vector<std::vector<Result>> results(2, std::vector<Result>(8));
    uint64_t trials[2][8] = {};
    std::vector<uint64_t> steps[2][8];
    std::vector<Round> rounds[2][8];
    uint64_t count = 1, step_count = 0;
    if (replay) {
        for (const GateSet set : {kBinary, kTernary})
            if (!read_trials(files[set], trials[set], steps[set], rounds[set])) return 1;
    } else {
        count = std::strtoull(argv[2], nullptr, 10);
        step_count = std::strtoull(argv[3], nullptr, 10);
    }
    // Four threads; seven for the rounds, which take one box each.
    const unsigned threads =
        std::max(1u, std::min(polishing || walking ? 7u : 4u, std::thread::hardware_concurrency()));
    std::mutex lock;
    // Runs job(i) for i in 0..jobs-1 on the threads.
    auto run = [threads](uint64_t jobs, const auto &job) {
        std::atomic<uint64_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < threads; ++w)
            workers.emplace_back([&] {
                for (uint64_t i; (i = next++) < jobs;) job(i);
            });
        for (std::thread &t : workers) t.join();
    };
    for (auto &set : results)
        for (auto &r : set) r.gates = 1 << 30;
    std::atomic<bool> failed{false};
    if (replay) {
        run(16, [&](uint64_t job) {
            const int box = static_cast<int>(job % 8);
            const GateSet set = static_cast<GateSet>(job / 8);
            Result r;
            if (!replay_trial(box, set, trials[set][box], steps[set][box], rounds[set][box], r)) {
                std::fprintf(stderr, "sbox-gates: %s box %d: a recorded step does not replay\n", set_name(set),
                             box + 1);
                failed = true;
            }
            const std::lock_guard<std::mutex> hold(lock);
            results[set][static_cast<size_t>(box)] = std::move(r);
        });
        if (polishing && !failed)
            run(8, [&](uint64_t box) {
                Result current;
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    current = results[kBinary][static_cast<size_t>(box)];
                }
                current.rebuild = rebuild_every;
                current.length = walk_length;
                polish(static_cast<int>(box), current, round_count, first_round, true);
                const std::lock_guard<std::mutex> hold(lock);
                results[kBinary][static_cast<size_t>(box)] = std::move(current);
            });
        // Trials 0..TRIALS-1 of the two-input boxes, each walked ROUNDS
        // rounds; a box takes the smallest that is smaller than the recorded
        // one, the lowest trial number among equals.
        if (walking && !failed) {
            std::vector<Result> walked(static_cast<size_t>(8 * walk_trials));
            run(8 * walk_trials, [&](uint64_t job) {
                const int box = static_cast<int>(job % 8);
                Result r = build_box(box, kBinary, job / 8);
                polish(box, r, round_count);
                walked[static_cast<size_t>(job)] = std::move(r);
            });
            for (size_t job = 0; job < walked.size(); ++job) {
                Result &kept = results[kBinary][job % 8];
                if (walked[job].gates < kept.gates) kept = std::move(walked[job]);
            }
        }
    } else {
        // Every trial's first build; then the improvement steps on the best
        // of each box. The smallest network wins, the lowest trial number
        // among equals, whatever the scheduling.
        run(16 * count, [&](uint64_t job) {
            const int box = static_cast<int>(job % 8);
            const GateSet set = static_cast<GateSet>((job / 8) % 2);
            Result r = build_box(box, set, job / 16);
            const std::lock_guard<std::mutex> hold(lock);
            Result &kept = results[set][static_cast<size_t>(box)];
            if (better(r, kept)) kept = std::move(r);
        });
        run(16, [&](uint64_t job) {
            const int box = static_cast<int>(job % 8);
            const GateSet set = static_cast<GateSet>(job / 8);
            Result current;
            {
                const std::lock_guard<std::mutex> hold(lock);
                current = results[set][static_cast<size_t>(box)];
            }
            improve(box, set, current, step_count);
            const std::lock_guard<std::mutex> hold(lock);
            results[set][static_cast<size_t>(box)] = std::move(current);
        });
    }
    if (failed) return 1;
    for (const GateSet set : {kBinary, kTernary}) {
        int total = 0;
        for (int box = 0; box < 8; ++box) {
            const Result &r = results[set][static_cast<size_t>(box)];
            if (!gives_box(box, r)) {
                std::fprintf(stderr, "sbox-gates: %s box %d: the network does not give S_Box\n", set_name(set),
                             box + 1);
                return 1;
            }
            total += r.gates;
        }
        if (!write_file(files[2 + set], render(set, results[set]))) return 1;
        std::printf("%s:", set_name(set));
        for (const Result &r : results[set]) std::printf(" %d", r.gates);
        std::printf(" (%d in all)\n", total);
    }
    return 0;
}
