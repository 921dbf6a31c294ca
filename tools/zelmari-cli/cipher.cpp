#include "cipher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "hex.h"
#include "messages.h"
#include "platform.h"
#include "zelmari.h"

namespace zelmari {

namespace {

// Blocks handed to the library per call; the key is loaded on each call.
constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kProgressFrom = 1 << 20;  // bytes of known input size
constexpr size_t kMaxKeyFile = 1 << 20;
constexpr size_t kKeyBytesUsed = 16;

// Key bytes, wiped from memory when they go.
struct Key {
    std::vector<uint8_t> bytes;
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key()
    {
        volatile uint8_t *p = bytes.data();
        for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    }
};

// Every key source gives its key's text or bytes; messages name the source
// and positions, never the key.
bool key_from_text(const std::string &text, const std::string &source, Key &key)
{
    std::string error;
    auto bytes = decode_hex(text, false, error);
    if (!bytes) {
        message(source + ": " + error);
        return false;
    }
    key.bytes.swap(*bytes);
    return true;
}

bool looks_like_hex(std::string_view text)
{
    std::string error;
    const auto bytes = decode_hex(text, false, error);
    return bytes && !bytes->empty();
}

// Printable characters ended by a line break, as `echo` writes a key, where
// the break falls within the bytes used: it is a byte of the key too, which
// may be more than was meant.
bool is_text_line(std::string_view text)
{
    if (text.empty() || text.back() != '\n') return false;
    text.remove_suffix(text.size() > 1 && text[text.size() - 2] == '\r' ? 2 : 1);
    if (text.empty() || text.size() >= kKeyBytesUsed) return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// A variable or file name that is all hex digits may be a key given to the
// wrong option, so messages leave it out.
std::string shown_name(const std::string &name)
{
    return looks_like_hex(name) ? "(a name that looks like a key, not shown)" : name;
}

// Returns the exit code for a key that cannot be had, or kOk.
int load_key(const CipherArgs &args, Key &key)
{
    if (args.key_hex) {
        // Only an explicit empty text gives the empty key; text that is all
        // white space is far more likely a mistake.
        if (args.key_hex->empty()) return kOk;
        if (!key_from_text(*args.key_hex, "--key-hex", key)) return kUsage;
        if (key.bytes.empty()) {
            message("--key-hex: there are no hex digits; an empty key is given as --key-hex \"\"");
            return kUsage;
        }
    } else if (args.key_env) {
        const std::string &name = *args.key_env;
        const std::optional<std::string> value = environment_value(name);
        if (!value) {
            message("--key-env: the environment variable " + shown_name(name) + " is not set");
            return kUsage;
        }
        if (!key_from_text(*value, "--key-env: " + shown_name(name), key)) return kUsage;
        if (key.bytes.empty()) {
            message("--key-env: the environment variable " + shown_name(name) +
                    (value->empty() ? " is empty" : " holds no hex digits") +
                    "; an empty key is given as --key-hex \"\"");
            return kUsage;
        }
    } else {
        const std::string &path = *args.key_file;
        FILE *f = open_input(path);
        if (!f) {
            message("--key-file: cannot open " + shown_name(path) + ": " + system_reason());
            return kRefused;
        }
        key.bytes.resize(kMaxKeyFile + 1);
        const size_t n = std::fread(key.bytes.data(), 1, key.bytes.size(), f);
        const bool failed = std::ferror(f);
        const std::string reason = system_reason();
        std::fclose(f);
        if (failed) {
            message("--key-file: reading " + shown_name(path) + ": " + reason);
            return kRefused;
        }
        if (n > kMaxKeyFile) {
            message("--key-file: " + shown_name(path) + " is larger than 1 MiB; a key uses at most 16 bytes");
            return kRefused;
        }
        if (n == 0) {
            message("--key-file: " + shown_name(path) + " is empty; an empty key is given as --key-hex \"\"");
            return kUsage;
        }
        key.bytes.resize(n);
        const std::string_view text(reinterpret_cast<const char *>(key.bytes.data()), n);
        if (looks_like_hex(text))
            warning("--key-file: " + shown_name(path) + " looks like hex text, but its raw bytes are the key (" +
                    byte_count(n) + "); for a key written in hex use --key-env or --key-hex");
        else if (is_text_line(text))
            warning("--key-file: " + shown_name(path) + " is a line of text, and its line break is part of the key (" +
                    byte_count(n) + (n > 8 ? ": triple mode" : "") + "); printf '%s' writes a key without one");
    }
    if (key.bytes.size() > kKeyBytesUsed)
        warning("the key has " + std::to_string(key.bytes.size()) + " bytes; only the first 16 are used");
    return kOk;
}

// Reads data bytes from raw or hex input.
struct Input {
    FILE *file = nullptr;
    std::string name;
    bool hex = false;
    HexDecoder decoder;
    uint64_t consumed = 0;  // bytes of the input read so far, for progress
    // Hex text read ahead of the decoding, taken in large reads rather than
    // a character at a time.
    std::vector<unsigned char> text;
    size_t text_at = 0, text_end = 0;

    // Fills up to `want` bytes, fewer only at the end; returns the count, or
    // nothing after an error.
    std::optional<size_t> read(uint8_t *buf, size_t want, std::string &error)
    {
        if (!hex) {
            const size_t n = std::fread(buf, 1, want, file);
            consumed += n;
            if (n < want && std::ferror(file)) {
                error = "reading " + name + ": " + system_reason();
                return std::nullopt;
            }
            return n;
        }
        if (text.empty()) text.resize(2 * kChunk);
        size_t n = 0;
        while (n < want) {
            if (text_at == text_end) {
                text_at = 0;
                text_end = std::fread(text.data(), 1, text.size(), file);
                if (text_end == 0) break;
            }
            const HexDecoder::Run run = decoder.feed(text.data() + text_at, text_end - text_at, buf + n, want - n);
            text_at += run.used;
            n += run.bytes;
            if (run.bad) {
                error = name + ": " + decoder.problem(true);
                return std::nullopt;
            }
        }
        consumed = decoder.characters();
        if (std::ferror(file)) {
            error = "reading " + name + ": " + system_reason();
            return std::nullopt;
        }
        if (n < want) {
            error = decoder.end_problem(true);
            if (!error.empty()) {
                error = name + ": " + error;
                return std::nullopt;
            }
        }
        return n;
    }
};

// A one-line bar on a terminal: how far, how fast, how long still. The
// line is fitted to the terminal's width at each redraw, dropping the rate,
// then the sizes, then the time left, and narrowing the bar, so that it
// never wraps onto a new screen line.
class Progress {
public:
    explicit Progress(uint64_t total) : total_(total), start_(Clock::now()), drawn_(start_) {}

    void update(uint64_t done)
    {
        done = std::min(done, total_);  // a file that grows while it is read
        const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
        const auto now = Clock::now();
        if (percent == percent_ && now - drawn_ < std::chrono::seconds(1)) return;
        percent_ = percent;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char pct[16], sizes[64], rate[32] = "", left[48] = "";
        std::snprintf(pct, sizeof pct, "%3d%%", percent);
        std::snprintf(sizes, sizeof sizes, "  %llu/%llu MiB", static_cast<unsigned long long>(done >> 20),
                      static_cast<unsigned long long>(total_ >> 20));
        if (seconds >= 0.5 && done > 0) {
            const double per_second = static_cast<double>(done) / seconds;
            const auto rest = static_cast<long long>(static_cast<double>(total_ - done) / per_second + 0.5);
            std::snprintf(rate, sizeof rate, "  %.1f MiB/s", per_second / (1 << 20));
            std::snprintf(left, sizeof left, "  %lld:%02lld:%02lld left", rest / 3600, rest / 60 % 60, rest % 60);
        }
        // The last column stays free: some terminals wrap as soon as it is
        // written, and the next redraw would start a line of its own.
        const int columns = terminal_columns();
        const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 1;
        const std::string head = "zelmari: ";
        const std::string tails[] = {std::string(sizes) + rate + left, std::string(sizes) + left, left, ""};
        std::string line;
        for (const std::string &tail : tails) {
            const size_t fixed = head.size() + 3 + std::strlen(pct) + tail.size();  // "[", "] "
            if (fixed + kMinBar > width) continue;
            const size_t bar = std::min(kBar, width - fixed);
            const size_t filled = static_cast<size_t>(percent) * bar / 100;
            line = head + "[" + std::string(filled, '#') + std::string(bar - filled, ' ') + "] " + pct + tail;
            break;
        }
        if (line.empty()) line = (head + pct).substr(0, width);
        // Spaces over what a longer earlier line left.
        const size_t shown = line.size();
        if (shown < shown_) line.append(std::min(shown_, width) - shown, ' ');
        shown_ = shown;
        write_stderr("\r" + line);
    }
    void finish()
    {
        if (percent_ >= 0) write_stderr("\n");
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kBar = 24, kMinBar = 8;
    uint64_t total_;
    Clock::time_point start_, drawn_;
    int percent_ = -1;
    size_t shown_ = 0;
};

std::string not_whole_blocks(const std::string &name, uint64_t size)
{
    return name + " has " + byte_count(size) +
           ", which is not whole 8-byte blocks; ciphertext always is, so it is probably cut short";
}

int fail(const std::string &text)
{
    message(text);
    return kRefused;
}

}  // namespace

int run_cipher(const CipherArgs &args)
{
    Key key;
    if (const int code = load_key(args, key); code != kOk) return code;
    static const uint8_t no_key = 0;  // an empty key still needs a pointer
    const uint8_t *key_ptr = key.bytes.empty() ? &no_key : key.bytes.data();
    const auto key_length = static_cast<int32_t>(key.bytes.size());

    Input input;
    input.hex = args.hex;
    std::unique_ptr<FILE, int (*)(FILE *)> opened(nullptr, &std::fclose);
    if (args.in == "-" || names_standard_input(args.in)) {
        input.file = stdin;
        input.name = "standard input";
    } else {
        input.name = args.in;
        opened.reset(open_input(args.in));
        if (!opened) return fail("cannot open " + args.in + ": " + system_reason());
        input.file = opened.get();
    }

    const std::optional<uint64_t> size = regular_file_left(input.file);
    // Known before any work: the target is not even opened.
    if (args.decrypt && !args.hex && size && *size % 8 != 0) return fail(not_whole_blocks(input.name, *size));

    Output output;
    std::string error;
    if (!output.open(args.out, input.file, error)) return fail(error);

    std::optional<Progress> progress;
    if (!args.quiet && size && *size >= kProgressFrom && progress_fits(output.stream())) progress.emplace(*size);

    auto cipher = args.decrypt ? func2 : func1;
    std::vector<uint8_t> in(kChunk), out(kChunk);
    std::vector<char> text(args.hex ? 2 * kChunk : 0);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const std::optional<size_t> got = input.read(in.data(), kChunk, error);
        if (!got) {
            ok = false;
            break;
        }
        const size_t n = *got;
        total += n;
        if (n == 0) break;
        if (args.decrypt && n % 8 != 0) {
            error = not_whole_blocks(input.name, total);
            ok = false;
            break;
        }
        const size_t rounded = (n + 7) & ~size_t{7};
        std::memset(in.data() + n, 0, rounded - n);  // complete the last block
        if (cipher(out.data(), in.data(), static_cast<int32_t>(n), key_ptr, key_length) != 1) {
            error = std::string(args.decrypt ? "decryption" : "encryption") + " was refused by the library";
            ok = false;
            break;
        }
        if (args.hex) {
            encode_hex(out.data(), rounded, text.data());
            ok = output.write(text.data(), 2 * rounded, error);
        } else {
            ok = output.write(out.data(), rounded, error);
        }
        if (!ok) break;
        if (progress) progress->update(input.consumed);
        if (n < kChunk) break;
    }
    if (progress) progress->finish();
    if (ok && args.hex && total > 0) ok = output.write("\n", 1, error);
    // Closed before the commit: Windows will not replace a file still open.
    opened.reset();
    input.file = nullptr;
    if (!ok) {
        output.discard();
        return fail(error);
    }
    if (!output.commit(error)) return fail(error);
    return kOk;
}

}  // namespace zelmari
