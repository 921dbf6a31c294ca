// Derives a gate network for each of the eight S-boxes from S_Box and writes
// them as C++ for the many-block engine to include:
//   sbox-gates OUTPUT      writes the networks to OUTPUT
// Gates: AND, OR, XOR, ANDN(a, b) = ~a & b and NOT, the operations every
// vector width has.
//
// Each output bit is split on two of the six inputs, a and b, in its
// Reed-Muller form over literals A (a or ~a) and B (b or ~b):
//   y = G00 ^ (B & G01) ^ (A & (G10 ^ (B & G11)))
// where the G are functions of the four other inputs. The sixteen G of a box
// (four per output bit) are then built together by a greedy search that
// reuses every gate already made. Every choice of a, b and the literals'
// polarity is tried per box, and the smallest network kept. Truth tables are
// 64-bit words over the six inputs: bit x is the value at input x, input k
// being bit k of x. Deterministic: the same tables give the same text.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Output bit `bit` of box b as a function of x0..x5 (x0 in bit 0 of x).
Table output_table(int b, int bit)
{
    Table t = 0;
    for (int x = 0; x < 64; ++x) {
        if ((s_box_entry(b, x) >> bit) & 1) t |= Table{1} << x;
    }
    return t;
}

// f with input v held at `value`, as a function that no longer depends on v.
Table cofactor(Table f, int v, int value)
{
    const Table m = var_table(v);
    const int shift = 1 << v;
    if (value == 0) {
        const Table low = f & ~m;
        return low | (low << shift);
    }
    const Table high = f & m;
    return high | (high >> shift);
}

enum Op : uint8_t { kInput, kAnd, kOr, kXor, kAndn, kNot };

struct Node {
    Op op;
    int a, b;     // operand nodes, or the input number for kInput
    Table value;
};

Table apply(Op op, Table a, Table b)
{
    switch (op) {
    case kAnd: return a & b;
    case kOr: return a | b;
    case kXor: return a ^ b;
    case kAndn: return ~a & b;
    case kNot: return ~a;
    default: return 0;
    }
}

// A network under construction: nodes 0..5 are the inputs.
struct Network {
    std::vector<Node> nodes;

    Network()
    {
        for (int k = 0; k < 6; ++k) nodes.push_back({kInput, k, 0, var_table(k)});
    }
    int find(Table t) const
    {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].value == t) return static_cast<int>(i);
        return -1;
    }
    int add(Op op, int a, int b)
    {
        const Table v = apply(op, nodes[static_cast<size_t>(a)].value,
                              op == kNot ? 0 : nodes[static_cast<size_t>(b)].value);
        if (const int at = find(v); at >= 0) return at;
        nodes.push_back({op, a, b, v});
        return static_cast<int>(nodes.size()) - 1;
    }
};

// The binary gates, as (op, swap operands) pairs: ANDN is not symmetric.
struct Gate { Op op; bool swap; };
constexpr Gate kGates[] = {{kAnd, false}, {kOr, false}, {kXor, false}, {kAndn, false}, {kAndn, true}};

// Membership of 64-bit tables restricted to the functions of the four leaf
// inputs: such a table is fixed by its 16 values at a = b = 0.
struct LeafSpace {
    int a, b;
    int others[4];
    int input_of[16];  // the input x at which a leaf function takes value i

    LeafSpace(int a_, int b_) : a(a_), b(b_)
    {
        for (int k = 0, n = 0; k < 6; ++k)
            if (k != a && k != b) others[n++] = k;
        for (int i = 0; i < 16; ++i) {
            input_of[i] = 0;
            for (int j = 0; j < 4; ++j)
                if ((i >> j) & 1) input_of[i] |= 1 << others[j];
        }
    }
    uint16_t key(Table t) const
    {
        unsigned k = 0;
        for (int i = 0; i < 16; ++i) k |= static_cast<unsigned>((t >> input_of[i]) & 1) << i;
        return static_cast<uint16_t>(k);
    }
};

struct Bits65536 {
    std::vector<uint64_t> w = std::vector<uint64_t>(1024, 0);
    void set(uint16_t i) { w[i >> 6] |= uint64_t{1} << (i & 63); }
    bool has(uint16_t i) const { return (w[i >> 6] >> (i & 63)) & 1; }
    void clear() { std::fill(w.begin(), w.end(), 0); }
};

// Builds every target (functions of the four leaf inputs only) into `net`,
// greedily: a target one gate away is made at once; otherwise the gate that
// brings the most targets within one gate is made; failing that, the first
// target left is split on a leaf input.
class LeafBuilder {
public:
    LeafBuilder(Network &net, const LeafSpace &space) : net_(net), space_(space) {}

    void build(std::vector<Table> targets)
    {
        for (;;) {
            targets.erase(std::remove_if(targets.begin(), targets.end(),
                                         [this](Table t) { return net_.find(t) >= 0; }),
                          targets.end());
            if (targets.empty()) return;
            if (one_gate(targets)) continue;
            if (two_gates(targets)) continue;
            split(targets.front());
        }
    }

private:
    std::vector<int> leaf_nodes() const
    {
        std::vector<int> out;
        for (size_t i = 0; i < net_.nodes.size(); ++i) {
            const Node &n = net_.nodes[i];
            if (n.op == kInput && (n.a == space_.a || n.a == space_.b)) continue;
            if (depends_on_pair(n.value)) continue;
            out.push_back(static_cast<int>(i));
        }
        return out;
    }
    bool depends_on_pair(Table t) const
    {
        return cofactor(t, space_.a, 0) != t || cofactor(t, space_.b, 0) != t;
    }

    // Makes a target that one gate over the leaf nodes gives, if any.
    bool one_gate(const std::vector<Table> &targets)
    {
        const std::vector<int> leaves = leaf_nodes();
        for (Table t : targets) {
            for (int i : leaves) {
                const Table vi = net_.nodes[static_cast<size_t>(i)].value;
                if (~vi == t) { net_.add(kNot, i, i); return true; }
                for (int j : leaves) {
                    const Table vj = net_.nodes[static_cast<size_t>(j)].value;
                    for (const Gate &g : kGates) {
                        const Table v = g.swap ? apply(g.op, vj, vi) : apply(g.op, vi, vj);
                        if (v == t) {
                            g.swap ? net_.add(g.op, j, i) : net_.add(g.op, i, j);
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    // Makes the gate after which the most targets are one gate away.
    bool two_gates(const std::vector<Table> &targets)
    {
        const std::vector<int> leaves = leaf_nodes();
        Bits65536 wanted;
        for (Table t : targets) wanted.set(space_.key(t));
        std::vector<uint16_t> have;
        for (int i : leaves) have.push_back(space_.key(net_.nodes[static_cast<size_t>(i)].value));

        int best = 0;
        Op best_op = kAnd;
        int best_a = -1, best_b = -1;
        auto consider = [&](uint16_t g, Op op, int a, int b) {
            int hits = 0;
            if (wanted.has(static_cast<uint16_t>(~g))) ++hits;
            for (uint16_t h : have) {
                hits += wanted.has(g & h) + wanted.has(g | h) + wanted.has(g ^ h) +
                        wanted.has(static_cast<uint16_t>(~g & h)) + wanted.has(static_cast<uint16_t>(g & ~h));
            }
            if (hits > best) {
                best = hits;
                best_op = op;
                best_a = a;
                best_b = b;
            }
        };
        for (size_t i = 0; i < have.size(); ++i) {
            consider(static_cast<uint16_t>(~have[i]), kNot, leaves[i], leaves[i]);
            for (size_t j = 0; j < have.size(); ++j) {
                const uint16_t x = have[i], y = have[j];
                if (j > i) {
                    consider(x & y, kAnd, leaves[i], leaves[j]);
                    consider(x | y, kOr, leaves[i], leaves[j]);
                    consider(x ^ y, kXor, leaves[i], leaves[j]);
                }
                if (j != i) consider(static_cast<uint16_t>(~x & y), kAndn, leaves[i], leaves[j]);
            }
        }
        if (best == 0) return false;
        net_.add(best_op, best_a, best_b);
        return true;
    }

    // t = t0 ^ (v & (t0 ^ t1)) on the leaf input v that gives the smallest
    // pieces (fewest distinct values at the cofactors).
    void split(Table t)
    {
        int v = -1;
        for (int k : space_.others)
            if (cofactor(t, k, 0) != cofactor(t, k, 1)) { v = k; break; }
        const Table t0 = cofactor(t, v, 0), d = t0 ^ cofactor(t, v, 1);
        std::vector<Table> parts;
        if (d != kAll) parts.push_back(d);
        if (t0 != 0 && t0 != kAll) parts.push_back(t0);
        build(parts);
        const int and_node = d == kAll ? v : net_.add(kAnd, v, net_.find(d));
        if (t0 == 0) return;
        if (t0 == kAll) net_.add(kNot, and_node, and_node);
        else net_.add(kXor, net_.find(t0), and_node);
    }

    Network &net_;
    const LeafSpace &space_;
};

struct Result {
    Network net;
    int outputs[4];
    int gates;
};

// Drops nodes no output needs; returns the count of gates left.
int live_gates(const Network &net, const int *outputs, std::vector<bool> &live)
{
    live.assign(net.nodes.size(), false);
    std::vector<int> stack(outputs, outputs + 4);
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        if (live[static_cast<size_t>(n)]) continue;
        live[static_cast<size_t>(n)] = true;
        const Node &node = net.nodes[static_cast<size_t>(n)];
        if (node.op == kInput) continue;
        stack.push_back(node.a);
        if (node.op != kNot) stack.push_back(node.b);
    }
    int gates = 0;
    for (size_t i = 0; i < live.size(); ++i)
        if (live[i] && net.nodes[i].op != kInput) ++gates;
    return gates;
}

// One box, split on inputs a and b with the given polarities (bit 2k: A is ~a
// for output k, bit 2k+1: B is ~b).
Result build_box(int box, int a, int b, unsigned polarity)
{
    const LeafSpace space(a, b);

    struct Split { Table g00, g01, g10, g11; bool neg_a, neg_b; };
    Split splits[4];
    std::vector<Table> targets;
    for (int bit = 0; bit < 4; ++bit) {
        const Table f = output_table(box, bit);
        const bool na = (polarity >> (2 * bit)) & 1, nb = (polarity >> (2 * bit + 1)) & 1;
        // Cofactors at A = alpha, B = beta.
        auto at = [&](int alpha, int beta) {
            return cofactor(cofactor(f, a, alpha ^ na), b, beta ^ nb);
        };
        const Table f00 = at(0, 0), f01 = at(0, 1), f10 = at(1, 0), f11 = at(1, 1);
        splits[bit] = {f00, f00 ^ f01, f00 ^ f10, f00 ^ f01 ^ f10 ^ f11, na, nb};
        for (Table t : {splits[bit].g00, splits[bit].g01, splits[bit].g10, splits[bit].g11})
            if (t != 0 && t != kAll) targets.push_back(t);
    }

    Result r;
    LeafBuilder(r.net, space).build(targets);

    // literal & g, with the literal's polarity, g a built leaf function
    auto times = [&r](int var, bool negated, Table g) -> int {
        if (g == 0) return -1;
        if (g == kAll) return negated ? r.net.add(kNot, var, var) : var;
        const int gn = r.net.find(g);
        return negated ? r.net.add(kAndn, var, gn) : r.net.add(kAnd, var, gn);
    };
    auto xor_of = [&r](int x, int y) -> int {
        if (x < 0) return y;
        if (y < 0) return x;
        return r.net.add(kXor, x, y);
    };
    auto leaf = [&r](Table g) -> int { return g == 0 ? -1 : r.net.find(g); };

    for (int bit = 0; bit < 4; ++bit) {
        const Split &s = splits[bit];
        // inner = G10 ^ (B & G11), either term possibly constant
        const int b11 = times(b, s.neg_b, s.g11);
        int outer = -1;
        if (s.g10 == kAll && b11 < 0) {
            outer = s.neg_a ? r.net.add(kNot, a, a) : a;
        } else {
            const int inner = s.g10 == kAll ? r.net.add(kNot, b11, b11) : xor_of(leaf(s.g10), b11);
            if (inner >= 0)
                outer = s.neg_a ? r.net.add(kAndn, a, inner) : r.net.add(kAnd, a, inner);
        }
        // G00 may be all ones: then the output is the complement of the rest.
        int y;
        if (s.g00 == kAll) {
            const int rest = xor_of(times(b, s.neg_b, s.g01), outer);
            y = r.net.add(kNot, rest, rest);
        } else {
            y = xor_of(xor_of(leaf(s.g00), times(b, s.neg_b, s.g01)), outer);
        }
        r.outputs[bit] = y;
    }
    std::vector<bool> live;
    r.gates = live_gates(r.net, r.outputs, live);
    return r;
}

Result best_box(int box)
{
    Result best;
    best.gates = 1 << 30;
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b) {
            // Polarity per output, chosen one output at a time.
            unsigned polarity = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (int bit = 0; bit < 4; ++bit) {
                    int chosen_gates = 1 << 30;
                    unsigned chosen = polarity;
                    for (unsigned p = 0; p < 4; ++p) {
                        const unsigned trial = (polarity & ~(3u << (2 * bit))) | p << (2 * bit);
                        Result r = build_box(box, a, b, trial);
                        if (r.gates < chosen_gates) {
                            chosen_gates = r.gates;
                            chosen = trial;
                        }
                        if (r.gates < best.gates) best = std::move(r);
                    }
                    polarity = chosen;
                }
        }
    return best;
}

const char *op_name(Op op)
{
    switch (op) {
    case kAnd: return "SBOX_AND";
    case kOr: return "SBOX_OR";
    case kXor: return "SBOX_XOR";
    case kAndn: return "SBOX_ANDN";
    case kNot: return "SBOX_NOT";
    default: return "?";
    }
}

std::string operand(const Network &net, int n)
{
    const Node &node = net.nodes[static_cast<size_t>(n)];
    std::string name(1, node.op == kInput ? 'x' : 't');
    name += std::to_string(node.op == kInput ? node.a : n);
    return name;
}

// The network checked against S_Box before it is written.
bool matches(int box, const Result &r)
{
    for (int bit = 0; bit < 4; ++bit)
        if (r.net.nodes[static_cast<size_t>(r.outputs[bit])].value != output_table(box, bit)) return false;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::string text =
        "// Generated by tools/sbox-gates from S_Box (tables.h); do not edit.\n"
        "// Box n (1..8) maps inputs x0..x5, row 2*x0 + x5 and column\n"
        "// 8*x1 + 4*x2 + 2*x3 + x4, to y0..y3, bits 0..3 of its entry. The includer\n"
        "// defines SBOX_V, SBOX_FN and the gates SBOX_AND, SBOX_OR, SBOX_XOR,\n"
        "// SBOX_ANDN(a, b) = ~a & b and SBOX_NOT.\n\n";
    // The boxes are independent: four threads search two each.
    std::vector<Result> results(8);
    {
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&results, w] {
                for (int box = w; box < 8; box += 4) results[static_cast<size_t>(box)] = best_box(box);
            });
        for (std::thread &t : workers) t.join();
    }
    int total = 0;
    std::string counts;
    for (int box = 0; box < 8; ++box) {
        const Result &r = results[static_cast<size_t>(box)];
        if (!matches(box, r)) {
            std::fprintf(stderr, "box %d: the network does not give S_Box\n", box + 1);
            return 1;
        }
        std::vector<bool> live;
        live_gates(r.net, r.outputs, live);
        total += r.gates;
        counts += (box ? ", " : "") + std::to_string(r.gates);
        text += "// S" + std::to_string(box + 1) + ": " + std::to_string(r.gates) + " gates\n";
        text += "SBOX_FN void sbox" + std::to_string(box + 1) +
                "(SBOX_V x0, SBOX_V x1, SBOX_V x2, SBOX_V x3, SBOX_V x4, SBOX_V x5,\n"
                "           SBOX_V &y0, SBOX_V &y1, SBOX_V &y2, SBOX_V &y3)\n{\n";
        for (size_t i = 6; i < r.net.nodes.size(); ++i) {
            if (!live[i]) continue;
            const Node &n = r.net.nodes[i];
            text += "    const SBOX_V t" + std::to_string(i) + " = " + op_name(n.op) + "(" +
                    operand(r.net, n.a) + (n.op == kNot ? "" : ", " + operand(r.net, n.b)) + ");\n";
        }
        for (int bit = 0; bit < 4; ++bit)
            text += "    y" + std::to_string(bit) + " = " + operand(r.net, r.outputs[bit]) + ";\n";
        text += "}\n\n";
    }
    text += "// Gates per box, S1..S8 (" + std::to_string(total) + " in all).\n";
    text += "inline constexpr int kSboxGates[8] = {" + counts + "};\n";

    FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write\n", argv[1]);
        return 1;
    }
    std::printf("gates per box: %s (%d in all)\n", counts.c_str(), total);
    return 0;
}
