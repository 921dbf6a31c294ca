// zelmari: command-line access to the zelmari library.
//
//   zelmari encrypt|decrypt  stream data through func1/func2, whole blocks
//   zelmari digest A B C     func3 over three strings
//   zelmari value a|b        func4/func5
//
// Exit codes: 0 done, 1 refused or I/O failure, 2 usage error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "zelmari.h"

namespace {

constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// Blocks handed to the library per call; the key is loaded on each call.
constexpr size_t kChunk = 64 * 1024;
constexpr long long kProgressFrom = 1 << 20;  // bytes of known input size
constexpr size_t kMaxKeyFile = 1 << 20;

void message(const std::string &text)
{
    std::fprintf(stderr, "zelmari: %s\n", text.c_str());
}

std::string system_reason() { return std::strerror(errno); }

// Keys are wiped from memory once used.
void wipe(std::vector<uint8_t> &bytes)
{
    volatile uint8_t *p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

int hex_value(int ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool is_space(int ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; }

std::string shown(int ch)
{
    if (ch >= 0x21 && ch < 0x7F) return std::string("'") + static_cast<char>(ch) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02x", ch & 0xFF);
    return buf;
}

// Parses hex text, white space ignored. On failure, `error` says what and where.
std::optional<std::vector<uint8_t>> parse_hex(const std::string &text, std::string &error)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const int ch = static_cast<unsigned char>(text[i]);
        if (is_space(ch)) continue;
        const int v = hex_value(ch);
        if (v < 0) {
            error = shown(ch) + " at position " + std::to_string(i + 1) + " is not a hex digit";
            return std::nullopt;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "odd number of hex digits";
        return std::nullopt;
    }
    return out;
}

void set_binary(FILE *f)
{
#if defined(_WIN32)
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

bool is_terminal(FILE *f)
{
#if defined(_WIN32)
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

// ---------------------------------------------------------------------------
// Output that replaces its target only when the run succeeds
// ---------------------------------------------------------------------------

// Writes to a new file beside the target and renames it into place on
// commit; anything short of commit removes it and leaves the target alone.
struct Output {
    FILE *file = nullptr;
    std::string target;  // empty for stdout
    std::string temp;

    bool open(const std::string &path, std::string &error)
    {
        if (path.empty() || path == "-") {
            file = stdout;
            set_binary(stdout);
            return true;
        }
        target = path;
        int mode = 0666;
        struct stat st;
        const bool replacing = stat(path.c_str(), &st) == 0;
        if (replacing) mode = static_cast<int>(st.st_mode & 07777);
        for (int attempt = 0; attempt < 100 && !file; ++attempt) {
            temp = path + ".zelmari-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
#if defined(_WIN32)
            (void)mode;
            (void)replacing;
            const int fd = _open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
#endif
            if (fd < 0) {
                if (errno == EEXIST) continue;
                error = "cannot create a file beside " + path + ": " + system_reason();
                return false;
            }
#if !defined(_WIN32)
            if (replacing) fchmod(fd, static_cast<mode_t>(mode));  // as the file it replaces, umask aside
#endif
            file = fdopen(fd, "wb");
        }
        if (!file) {
            error = "cannot create a file beside " + path;
            return false;
        }
        return true;
    }

    bool commit(std::string &error)
    {
        if (target.empty()) {
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                error = "writing standard output: " + system_reason();
                return false;
            }
            return true;
        }
        const bool written = std::fflush(file) == 0 && !std::ferror(file);
        const int saved = errno;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (!written || !closed) {
            errno = written ? errno : saved;
            error = "writing " + target + ": " + system_reason();
            std::remove(temp.c_str());
            return false;
        }
#if defined(_WIN32)
        if (!MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            error = "cannot replace " + target;
#else
        if (std::rename(temp.c_str(), target.c_str()) != 0) {
            error = "cannot replace " + target + ": " + system_reason();
#endif
            std::remove(temp.c_str());
            return false;
        }
        return true;
    }

    void discard()
    {
        if (target.empty() || !file) return;
        std::fclose(file);
        file = nullptr;
        std::remove(temp.c_str());
    }
};

// ---------------------------------------------------------------------------
// encrypt / decrypt
// ---------------------------------------------------------------------------

struct CipherArgs {
    bool decrypt = false;
    std::string in = "-", out = "-";
    std::optional<std::string> key_hex, key_file, key_env;
    bool hex = false, quiet = false;
};

// Reads data bytes from raw or hex input, reporting the position of a bad
// hex character counted from the start of the input.
struct Input {
    FILE *file = nullptr;
    std::string name;
    bool hex = false;
    unsigned long long position = 0;  // characters read, hex mode
    int pending = -1;                 // high nibble waiting for its partner

    // Fills up to `want` bytes; returns the count, or -1 after an error.
    long long read(uint8_t *buf, size_t want, std::string &error)
    {
        if (!hex) {
            const size_t n = std::fread(buf, 1, want, file);
            if (n < want && std::ferror(file)) {
                error = "reading " + name + ": " + system_reason();
                return -1;
            }
            return static_cast<long long>(n);
        }
        size_t n = 0;
        while (n < want) {
            const int ch = std::fgetc(file);
            if (ch == EOF) break;
            ++position;
            if (is_space(ch)) continue;
            const int v = hex_value(ch);
            if (v < 0) {
                error = name + ": " + shown(ch) + " at character " + std::to_string(position) +
                        " is not a hex digit";
                return -1;
            }
            if (pending < 0) {
                pending = v;
            } else {
                buf[n++] = static_cast<uint8_t>(pending << 4 | v);
                pending = -1;
            }
        }
        if (std::ferror(file)) {
            error = "reading " + name + ": " + system_reason();
            return -1;
        }
        if (n < want && pending >= 0) {
            error = name + ": odd number of hex digits";
            return -1;
        }
        return static_cast<long long>(n);
    }
};

// A one-line bar on stderr, redrawn when the percentage changes.
struct Progress {
    long long total = 0;
    int shown = -1;

    void update(long long done)
    {
        if (total <= 0) return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        const int filled = percent * 30 / 100;
        std::fprintf(stderr, "\rzelmari: [%.*s%*s] %3d%% %lld/%lld MiB", filled,
                     "##############################", 30 - filled, "", percent, done >> 20, total >> 20);
        std::fflush(stderr);
    }
    void finish()
    {
        if (total > 0 && shown >= 0) std::fputc('\n', stderr);
    }
};

std::optional<std::vector<uint8_t>> load_key(const CipherArgs &args, int &code)
{
    std::string error;
    code = kUsage;
    if (args.key_hex) {
        auto key = parse_hex(*args.key_hex, error);
        if (!key) message("--key-hex: " + error);
        return key;
    }
    if (args.key_env) {
        const char *value = std::getenv(args.key_env->c_str());
        if (!value) {
            message("--key-env: the environment variable " + *args.key_env + " is not set");
            return std::nullopt;
        }
        auto key = parse_hex(value, error);
        if (!key) message("--key-env: " + *args.key_env + ": " + error);
        return key;
    }
    code = kRefused;
    FILE *f = std::fopen(args.key_file->c_str(), "rb");
    if (!f) {
        message("--key-file: cannot open " + *args.key_file + ": " + system_reason());
        return std::nullopt;
    }
    std::vector<uint8_t> key(kMaxKeyFile + 1);
    const size_t n = std::fread(key.data(), 1, key.size(), f);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
        wipe(key);
        message("--key-file: reading " + *args.key_file + ": " + system_reason());
        return std::nullopt;
    }
    if (n > kMaxKeyFile) {
        wipe(key);
        message("--key-file: " + *args.key_file + " is larger than 1 MiB; a key uses at most 16 bytes");
        return std::nullopt;
    }
    key.resize(n);
    return key;
}

void write_hex(FILE *out, const uint8_t *data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    char buf[2 * 4096];
    for (size_t done = 0; done < n;) {
        const size_t part = std::min(n - done, sizeof buf / 2);
        for (size_t i = 0; i < part; ++i) {
            buf[2 * i] = digits[data[done + i] >> 4];
            buf[2 * i + 1] = digits[data[done + i] & 15];
        }
        std::fwrite(buf, 1, 2 * part, out);
        done += part;
    }
}

int run_cipher(const CipherArgs &args)
{
    int code;
    std::optional<std::vector<uint8_t>> key = load_key(args, code);
    if (!key) return code;
    static const uint8_t no_key = 0;  // an empty key still needs a pointer
    const uint8_t *key_ptr = key->empty() ? &no_key : key->data();
    const auto key_length = static_cast<int32_t>(key->size());

    Input input;
    input.hex = args.hex;
    Progress progress;
    if (args.in == "-") {
        input.file = stdin;
        input.name = "standard input";
        set_binary(stdin);
    } else {
        input.name = args.in;
        input.file = std::fopen(args.in.c_str(), "rb");
        if (!input.file) {
            message("cannot open " + args.in + ": " + system_reason());
            wipe(*key);
            return kRefused;
        }
    }
    struct stat st;
    if (!args.quiet && is_terminal(stderr) && fstat(fileno(input.file), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size >= kProgressFrom)
        progress.total = st.st_size;

    Output output;
    std::string error;
    if (!output.open(args.out, error)) {
        message(error);
        if (input.file != stdin) std::fclose(input.file);
        wipe(*key);
        return kRefused;
    }

    auto cipher = args.decrypt ? func2 : func1;
    std::vector<uint8_t> in(kChunk), out(kChunk);
    bool ok = true;
    bool wrote = false;
    for (;;) {
        const long long n = input.read(in.data(), kChunk, error);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        const auto rounded = static_cast<size_t>((n + 7) & ~7LL);
        std::memset(in.data() + n, 0, rounded - static_cast<size_t>(n));  // complete the last block
        if (cipher(out.data(), in.data(), static_cast<int32_t>(n), key_ptr, key_length) != 1) {
            error = std::string(args.decrypt ? "decryption" : "encryption") + " was refused by the library";
            ok = false;
            break;
        }
        if (args.hex)
            write_hex(output.file, out.data(), rounded);
        else
            std::fwrite(out.data(), 1, rounded, output.file);
        if (std::ferror(output.file)) {
            error = "writing " + (output.target.empty() ? std::string("standard output") : output.target) +
                    ": " + system_reason();
            ok = false;
            break;
        }
        wrote = true;
        if (progress.total) progress.update(std::ftell(input.file));
        if (static_cast<size_t>(n) < kChunk) break;
    }
    progress.finish();
    wipe(*key);
    if (input.file != stdin) std::fclose(input.file);
    if (ok && args.hex && wrote) std::fputc('\n', output.file);
    if (!ok) {
        output.discard();
        message(error);
        return kRefused;
    }
    if (!output.commit(error)) {
        message(error);
        return kRefused;
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// digest / value
// ---------------------------------------------------------------------------

void print_hex_line(const uint8_t *data, size_t n)
{
    set_binary(stdout);
    write_hex(stdout, data, n);
    std::fputc('\n', stdout);
}

int run_digest(const std::vector<std::string> &strings, bool hex)
{
    std::vector<uint8_t> parts[3];
    static const char *const names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        if (hex) {
            std::string error;
            auto bytes = parse_hex(strings[static_cast<size_t>(i)], error);
            if (!bytes) {
                message(std::string(names[i]) + ": " + error);
                return kUsage;
            }
            parts[i] = *bytes;
        } else {
            parts[i].assign(strings[static_cast<size_t>(i)].begin(), strings[static_cast<size_t>(i)].end());
        }
        if (parts[i].size() > static_cast<size_t>(INT32_MAX)) {
            message(std::string(names[i]) + " is too long");
            return kRefused;
        }
    }
    const size_t a = parts[0].size(), b = parts[1].size(), c = parts[2].size();
    if (a != b + c) {
        message("the digest needs A exactly as long as B and C together; A has " + std::to_string(a) +
                " bytes, B and C have " + std::to_string(b + c));
        return kRefused;
    }
    uint8_t out[8];
    if (func3(out, parts[0].data(), static_cast<int32_t>(a), parts[1].data(), static_cast<int32_t>(b),
              parts[2].data(), static_cast<int32_t>(c)) != 1) {
        message("the library refused the digest (out of memory?)");
        return kRefused;
    }
    print_hex_line(out, 8);
    return kOk;
}

int run_value(const std::string &which)
{
    uint8_t out[8];
    const int32_t r = which == "a" ? func4(out) : func5(out);
    if (r != 1) {
        message("the library refused to hand out value " + which);
        return kRefused;
    }
    print_hex_line(out, 8);
    return kOk;
}

const char *const kCipherFooter =
    "The output is always whole 8-byte blocks, as the library writes them: a\n"
    "last partial block is completed with zero bytes, and there is no padding\n"
    "scheme, so decrypting gives back the data followed by those zero bytes.\n"
    "Blocks are independent (no chaining). Keys of up to 8 bytes run single\n"
    "mode; longer keys run two-key triple mode; bytes past the 16th are ignored.\n"
    "\n"
    "A key given with --key-hex can be seen by other users of this machine in\n"
    "the process list; prefer --key-file or --key-env. The key is never printed.\n"
    "\n"
    "Exit codes: 0 done, 1 refused or an I/O failure, 2 usage error.";

void add_cipher_command(CLI::App &app, const char *name, const char *what, CipherArgs &args, CLI::App *&sub)
{
    sub = app.add_subcommand(name, what);
    sub->add_option("--in", args.in, "Input file; - or none reads standard input")->type_name("FILE");
    sub->add_option("--out", args.out,
                    "Output file, replaced only when the run succeeds; - or none writes standard output")
        ->type_name("FILE");
    auto *kh = sub->add_option("--key-hex", args.key_hex, "Key as hex digits (visible to other users)")
                   ->type_name("HEX");
    auto *kf = sub->add_option("--key-file", args.key_file, "Key as the raw bytes of a file")->type_name("FILE");
    auto *ke = sub->add_option("--key-env", args.key_env, "Key as hex digits in an environment variable")
                   ->type_name("NAME");
    kh->excludes(kf)->excludes(ke);
    kf->excludes(ke);
    sub->add_flag("--hex", args.hex, "Read hex text (white space ignored) and write lowercase hex");
    sub->add_flag("-q,--quiet", args.quiet, "No progress bar");
    sub->footer(kCipherFooter);
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Encrypt, decrypt, digest and read values with the zelmari library.", "zelmari"};
    app.set_version_flag("--version", "zelmari " ZELMARI_VERSION);
    app.require_subcommand(1);
    app.footer("Exit codes: 0 done, 1 refused or an I/O failure, 2 usage error.\n"
               "Run 'zelmari COMMAND --help' for the options of a command.");

    CipherArgs enc, dec;
    dec.decrypt = true;
    CLI::App *encrypt = nullptr, *decrypt = nullptr;
    add_cipher_command(app, "encrypt", "Encrypt data (func1)", enc, encrypt);
    add_cipher_command(app, "decrypt", "Decrypt data (func2)", dec, decrypt);

    std::vector<std::string> strings;
    bool digest_hex = false;
    auto *digest = app.add_subcommand("digest", "Print the 8-byte digest of A, B and C (func3) as hex");
    digest->add_option("strings", strings, "A, B and C; A must be as long as B and C together")
        ->expected(3)
        ->required()
        ->type_name("A B C");
    digest->add_flag("--hex", digest_hex, "Take A, B and C as hex digits instead of text");
    digest->footer("Example: zelmari digest ab c d");

    std::string which;
    auto *value = app.add_subcommand("value", "Print value a (func4) or b (func5) as hex");
    value->add_option("which", which, "a or b")->required()->check(CLI::IsMember({"a", "b"}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        message(e.what());
        std::fprintf(stderr, "Run 'zelmari --help' for usage.\n");
        return kUsage;
    }

    for (CipherArgs *args : {&enc, &dec}) {
        CLI::App *sub = args->decrypt ? decrypt : encrypt;
        if (!sub->parsed()) continue;
        if (!args->key_hex && !args->key_file && !args->key_env) {
            message(std::string(sub->get_name()) + ": give the key with one of --key-hex, --key-file, --key-env");
            return kUsage;
        }
        return run_cipher(*args);
    }
    if (digest->parsed()) return run_digest(strings, digest_hex);
    return run_value(which);
}
