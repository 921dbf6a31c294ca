// zelmari: command-line access to the zelmari library.
//
//   zelmari encrypt|decrypt  stream data through func1/func2, whole blocks
//   zelmari digest A B C     func3 over three strings
//   zelmari value a|b        func4/func5
//
// This file holds the command line and the two small commands; the cipher
// commands are in cipher.cpp, the system calls in platform_*.cpp.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cipher.h"
#include "hex.h"
#include "messages.h"
#include "platform.h"
#include "zelmari.h"

namespace {

using namespace zelmari;

const char *const kExitCodes = "Exit codes: 0 done, 1 refused or an I/O failure, 2 usage error.";

// Output is checked like the cipher commands' output: a full disk or a
// closed standard output is a failure, not a silent success.
int print_text(const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0 ||
        std::ferror(stdout)) {
        message("writing standard output: " + system_reason());
        return kRefused;
    }
    return kOk;
}

int print_line(const std::string &line) { return print_text(line + "\n"); }

int run_digest(const std::string (&strings)[3], bool hex)
{
    static const char *const names[3] = {"A", "B", "C"};
    std::vector<uint8_t> parts[3];
    for (int i = 0; i < 3; ++i) {
        if (hex) {
            std::string error;
            auto bytes = decode_hex(strings[i], true, error);
            if (!bytes) {
                message(std::string(names[i]) + ": " + error);
                return kUsage;
            }
            parts[i].swap(*bytes);
        } else {
            parts[i].assign(strings[i].begin(), strings[i].end());
        }
        if (parts[i].size() > static_cast<size_t>(INT32_MAX)) {
            message(std::string(names[i]) + " is too long");
            return kRefused;
        }
    }
    const size_t a = parts[0].size(), b = parts[1].size(), c = parts[2].size();
    if (a != b + c) {
        message("the digest needs A exactly as long as B and C together; A has " + byte_count(a) +
                ", B and C have " + byte_count(b + c));
        return kRefused;
    }
    uint8_t out[8];
    if (func3(out, parts[0].data(), static_cast<int32_t>(a), parts[1].data(), static_cast<int32_t>(b),
              parts[2].data(), static_cast<int32_t>(c)) != 1) {
        message("the library refused the digest (out of memory?)");
        return kRefused;
    }
    return print_line(to_hex(out, 8));
}

int run_value(const std::string &which)
{
    uint8_t out[8];
    if ((which == "a" ? func4(out) : func5(out)) != 1) {
        message("the library refused to hand out value " + which);
        return kRefused;
    }
    return print_line(to_hex(out, 8));
}

// The command line as CLI11 is given it, and where each word came from.
struct Arguments {
    std::vector<std::string> words;
    std::vector<int> origin;  // the position on the user's command line
};

bool looks_like_option(const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; }

// "--key-hex=" is what --key-hex="$KEY" gives with an empty KEY; CLI11 would
// take it as a missing value, so it is passed on as --key-hex "", as the
// shell gives --key-hex "$KEY". The same for every option that takes one.
Arguments prepare_arguments(int argc, char **argv, const std::vector<CLI::App *> &commands)
{
    Arguments args;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") options_ended = true;
        const CLI::Option *opt = nullptr;
        if (i > 0 && !options_ended && arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=')
            for (const CLI::App *command : commands)
                if (!opt) opt = command->get_option_no_throw(arg.substr(0, arg.size() - 1));
        if (opt && opt->get_type_size() > 0) {
            args.words.push_back(arg.substr(0, arg.size() - 1));
            args.origin.push_back(i);
            args.words.emplace_back();
        } else {
            args.words.push_back(arg);
        }
        args.origin.push_back(i);
    }
    return args;
}

// The positions of the words (not options) that CLI11 left over, found by
// walking the command line. CLI11 tells which words are left over but not
// where they stood; positions are what a message can show, as a word may be
// part of a key. Nothing when the walk does not find the `count` CLI11 found.
std::vector<int> stray_positions(const CLI::App &command, const Arguments &args, size_t count)
{
    std::vector<int> found;
    const std::vector<std::string> &w = args.words;
    size_t i = 1;
    for (; i < w.size() && command.get_name() != w[i]; ++i)  // nothing belongs before the command
        if (!looks_like_option(w[i])) found.push_back(args.origin[i]);
    size_t positionals = 0;
    for (const CLI::Option *opt : command.get_options())
        if (opt->get_positional()) positionals += static_cast<size_t>(opt->get_items_expected_max());
    bool options_ended = false;
    for (++i; i < w.size(); ++i) {
        if (!options_ended && w[i] == "--") {
            options_ended = true;
        } else if (!options_ended && looks_like_option(w[i])) {
            const CLI::Option *opt = command.get_option_no_throw(w[i].substr(0, w[i].find('=')));
            if (opt && opt->get_type_size() > 0 && w[i].find('=') == std::string::npos) ++i;  // its value
        } else if (positionals > 0) {
            --positionals;
        } else {
            found.push_back(args.origin[i]);
        }
    }
    if (found.size() != count) found.clear();
    return found;
}

std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// Options CLI11 left over, named up to any '=' (what follows may be a key).
// CLI11 passes on the "--" that ended the options too; it is none.
std::vector<std::string> stray_options(const std::vector<std::string> &left)
{
    std::vector<std::string> options;
    for (const std::string &arg : left)
        if (looks_like_option(arg) && arg != "--") options.push_back(arg.substr(0, arg.find('=')));
    return options;
}

// A word of two or more hex digits may be a key, or part of one, typed in
// the wrong place: messages leave it out.
bool may_be_key(const std::string &word)
{
    if (word.size() < 2) return false;
    for (const char c : word)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// "unknown option -x", or "unknown options -x and -y".
std::string unknown_options(const std::vector<std::string> &options)
{
    return (options.size() == 1 ? "unknown option " : "unknown options ") + listed(options);
}

const char *const kDashHint = "; to give strings that start with -, put -- before them: zelmari digest -- A B C";

// zelmari --key-hex K encrypt: options of the command given before it, where
// CLI11 takes them for unknown options of the tool. Empty where there are none.
std::string misplaced(const CLI::App &top, const CLI::App &command)
{
    std::vector<std::string> options;
    for (const std::string &option : stray_options(top.remaining(false)))
        if (command.get_option_no_throw(option) != nullptr) options.push_back(option);
    if (options.empty()) return "";
    return command.get_name() + ": put " + listed(options) + " after the command name (zelmari " +
           command.get_name() + " " + options[0] + " ...)";
}

bool refuse_strays(const CLI::App &top, const CLI::App &command, const Arguments &args)
{
    if (const std::string before = misplaced(top, command); !before.empty()) {
        message(before);
        return true;
    }
    // CLI11 passes on the "--" that ended the options, as for a command run
    // in turn; it is no stray.
    std::vector<std::string> left;
    for (const CLI::App *app : {&top, &command})
        for (const std::string &arg : app->remaining(false))
            if (arg != "--") left.push_back(arg);
    if (left.empty()) return false;
    const std::vector<std::string> options = stray_options(left);
    const std::string name = command.get_name() + ": ";
    if (!options.empty())
        message(name + unknown_options(options) + (command.get_name() == "digest" ? kDashHint : ""));
    const size_t words = left.size() - options.size();
    if (words == 0) return true;
    std::vector<std::string> positions;
    for (int i : stray_positions(command, args, words)) positions.push_back(std::to_string(i));
    const bool keyed = command.get_option_no_throw("--key-hex") != nullptr;
    const bool one = words == 1;
    message(name + (positions.empty() ? (one ? std::string("an argument is not expected") : std::to_string(words) + " arguments are not expected")
                    : one             ? "argument " + positions[0] + " is not expected"
                                      : "arguments " + listed(positions) + " are not expected") +
            (keyed ? std::string(" (not shown, as ") + (one ? "it" : "they") +
                         " may be part of a key; a key with spaces needs quotes)"
                   : ""));
    return true;
}

// An option as typed, whether CLI11 names it with its dashes or without.
std::string flag_name(std::string name)
{
    while (!name.empty() && name[0] == '-') name.erase(0, 1);
    return (name.size() == 1 ? "-" : "--") + name;
}

const char *const kCommands = "the commands are encrypt, decrypt, digest and value";

std::string unknown_command(const std::string &word)
{
    return (may_be_key(word) ? std::string("unknown command (not shown, as it may be part of a key)")
                             : "unknown command '" + word + "'") +
           "; " + kCommands;
}

// CLI11's own wording where a person would have to decode it.
std::string usage_message(const CLI::ParseError &e, const CLI::App &top, int argc, char **argv)
{
    const std::string what = e.what();
    if (dynamic_cast<const CLI::RequiredError *>(&e)) {
        // digest -ab -a b: the strings that start with - were taken as
        // options, and so too few are left; name those, not the missing one.
        for (const CLI::App *digest : top.get_subcommands()) {
            if (digest->get_name() != "digest") continue;
            const std::vector<std::string> options = stray_options(digest->remaining(false));
            if (!options.empty())
                return "digest: " + listed(options) + (options.size() == 1 ? " was taken as an option" : " were taken as options") +
                       ", which digest does not have" + kDashHint;
        }
        if (what.find("--key-hex") != std::string::npos) {
            // encrypt --key-hexx=...: the misspelt option, not the key it
            // failed to give, is what to name.
            for (const CLI::App *command : top.get_subcommands()) {
                if (const std::string before = misplaced(top, *command); !before.empty()) return before;
                const std::vector<std::string> options = stray_options(command->remaining(false));
                if (!options.empty())
                    return command->get_name() + ": " + unknown_options(options);
            }
            const bool several = what.find(" were given") != std::string::npos;
            return std::string(several ? "give the key only once, with one of" : "give the key with one of") +
                   " --key-hex, --key-file, --key-env";
        }
        if (top.get_subcommands().empty()) {
            if (argc > 1 && argv[1][0] != '-') return unknown_command(argv[1]);
            return std::string("give a command; ") + kCommands;
        }
    }
    if (dynamic_cast<const CLI::ValidationError *>(&e)) {
        // value --key-hex KEY a: value has no --key-hex, so KEY was taken
        // as WHICH. Name the option, not the word.
        for (const CLI::App *command : top.get_subcommands()) {
            const std::vector<std::string> options = stray_options(command->remaining(false));
            if (!options.empty()) return command->get_name() + ": " + unknown_options(options);
        }
        // CLI11 quotes the word WHICH refused; a word of hex digits may be a
        // key given to the wrong command.
        const std::string which = "WHICH: ", not_in = " not in {";
        const size_t at = what.find(not_in);
        if (what.rfind(which, 0) == 0 && at != std::string::npos && may_be_key(what.substr(which.size(), at - which.size())))
            return "value: WHICH is a or b; the argument given is neither (not shown, as it may be part of a key)";
    }
    const std::string at_most = ": At Most 1 required but received ";
    if (const size_t at = what.find(at_most); at != std::string::npos && dynamic_cast<const CLI::ArgumentMismatch *>(&e))
        return what.substr(0, at) + " is given " + what.substr(at + at_most.size()) + " times; give it once";
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) return "unexpected arguments (not shown)";
    // CLI11 quotes a value it could not take, which may be a key typed into
    // the wrong place: name the option only.
    const std::string override_text = " was given a disallowed flag override";
    if (const size_t at = what.find(override_text); at != std::string::npos)
        return flag_name(what.substr(0, at)) + " takes no value (the one given is not shown)";
    if (dynamic_cast<const CLI::ConversionError *>(&e)) {
        const std::string prefix = "Could not convert: ";
        std::string name = what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
        name = name.substr(0, name.find_first_of(" :="));
        return flag_name(name) + ": the value given is not valid (not shown)";
    }
    return what;
}

// After a usage error: where to read more, the command's own help where a
// command was named.
void usage_hint(const CLI::App &top)
{
    const auto &named = top.get_subcommands();
    write_stderr("Run 'zelmari " + (named.empty() ? std::string() : named[0]->get_name() + " ") + "--help' for usage.\n");
}

CLI::Validator non_empty(const std::string &what)
{
    return CLI::Validator([what](std::string &s) { return s.empty() ? what : std::string(); }, "", "");
}

const char *const kCipherFooter =
    "The output is always whole 8-byte blocks, as the library writes them: a\n"
    "last partial block is completed with zero bytes, and there is no padding\n"
    "scheme, so decrypting gives back the data followed by those zero bytes.\n"
    "decrypt refuses input that is not whole blocks. Blocks are independent\n"
    "(no chaining). Keys of up to 8 bytes run single mode; longer keys run\n"
    "two-key triple mode; bytes past the 16th are ignored (with a warning).\n"
    "\n"
    "--out FILE replaces a regular file only when the run succeeds, and keeps\n"
    "its mode, ACL and extended attributes (and owner and group, where it\n"
    "may); a symbolic link stays and its target is replaced. The name is\n"
    "resolved as for a redirect: another user's link or FIFO in /tmp is\n"
    "refused where a redirect is. A file that cannot be renamed over (another\n"
    "user's in /tmp, a bind mount, an append-only or immutable file or\n"
    "folder) is refused before any input is read; a redirect, --out - > FILE,\n"
    "writes it in place. /dev/stdout, /dev/fd/N, devices and FIFOs are\n"
    "written directly, as a redirect would. Directories and read-only files\n"
    "are refused.\n"
    "\n"
    "A key given with --key-hex can be seen by other users of this machine in\n"
    "the process list; prefer --key-file or --key-env. The key is never printed;\n"
    "an empty key is given only as --key-hex \"\".\n"
    "\n"
    "Exit codes: 0 done, 1 refused or an I/O failure, 2 usage error; ended by a\n"
    "signal, the exit is the signal's.";

CLI::App *add_cipher_command(CLI::App &app, const char *name, const char *what, CipherArgs &args)
{
    CLI::App *sub = app.add_subcommand(name, what);
    sub->allow_extras();  // reported without echo, see refuse_strays()
    sub->add_option("--in", args.in, "Input file; - or none reads standard input")
        ->type_name("FILE")
        ->check(non_empty("an empty file name; give - for standard input"));
    sub->add_option("--out", args.out,
                    "Output file, replaced only when the run succeeds; - or none writes standard output")
        ->type_name("FILE")
        ->check(non_empty("an empty file name; give - for standard output"));
    CLI::Option_group *key = sub->add_option_group("key", "Exactly one of these gives the key");
    key->add_option("--key-hex", args.key_hex, "Key as hex digits (visible to other users); \"\" is the empty key")
        ->type_name("HEX");
    key->add_option("--key-file", args.key_file, "Key as the raw bytes of a file")
        ->type_name("FILE")
        ->check(non_empty("an empty file name"));
    key->add_option("--key-env", args.key_env, "Key as hex digits in an environment variable")
        ->type_name("NAME")
        ->check(non_empty("needs the name of an environment variable"));
    key->require_option(1);
    sub->add_flag("--hex", args.hex,
                  "Read hex text (white space and a UTF-8 byte-order mark ignored) and write lowercase hex")
        ->disable_flag_override();
    sub->add_flag("-q,--quiet", args.quiet, "No progress bar")->disable_flag_override();
    sub->footer(kCipherFooter);
    return sub;
}

}  // namespace

int zelmari::run_tool(int argc, char **argv)
{
    platform_init();
    CLI::App app{"Encrypt, decrypt, digest and read values with the zelmari library.", "zelmari"};
    app.set_version_flag("--version", "zelmari " ZELMARI_VERSION);
    app.require_subcommand(1);
    app.allow_extras();  // reported without echo, see refuse_strays()
    app.footer(std::string(kExitCodes) + "\nRun 'zelmari COMMAND --help' for the options of a command.");

    int code = kOk;
    Arguments args;
    std::vector<CLI::App *> commands;
    CipherArgs enc, dec;
    dec.decrypt = true;
    for (CipherArgs *cipher_args : {&enc, &dec}) {
        CLI::App *sub = add_cipher_command(app, cipher_args->decrypt ? "decrypt" : "encrypt",
                                           cipher_args->decrypt ? "Decrypt data (func2)" : "Encrypt data (func1)", *cipher_args);
        sub->callback([&, sub, cipher = cipher_args] { code = refuse_strays(app, *sub, args) ? kUsage : run_cipher(*cipher); });
        commands.push_back(sub);
    }

    std::string strings[3];
    bool digest_hex = false;
    CLI::App *digest = app.add_subcommand("digest", "Print the 8-byte digest of A, B and C (func3) as hex");
    digest->add_option("A", strings[0], "First string; as long as B and C together")->required()->type_name("");
    digest->add_option("B", strings[1], "Second string")->required()->type_name("");
    digest->add_option("C", strings[2], "Third string")->required()->type_name("");
    digest->add_flag("--hex", digest_hex, "Take A, B and C as hex digits instead of text")->disable_flag_override();
    digest->footer(std::string("Example: zelmari digest ab c d\n\n") + kExitCodes);
    digest->callback([&] { code = refuse_strays(app, *digest, args) ? kUsage : run_digest(strings, digest_hex); });
    commands.push_back(digest);

    std::string which;
    CLI::App *value = app.add_subcommand("value", "Print value a (func4) or b (func5) as hex");
    value->add_option("WHICH", which, "a or b")->required()->type_name("")->check(CLI::IsMember({"a", "b"}));
    value->footer(kExitCodes);
    value->callback([&] { code = refuse_strays(app, *value, args) ? kUsage : run_value(which); });
    commands.push_back(value);

    args = prepare_arguments(argc, argv, commands);
    std::vector<const char *> words;
    for (const std::string &word : args.words) words.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp &) {
        // zelmari frobnicate --help: no such command to describe.
        if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
            message(unknown_command(argv[1]));
            usage_hint(app);
            return kUsage;
        }
        return print_text(app.help());
    } catch (const CLI::CallForAllHelp &) {
        return print_text(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion &e) {
        return print_line(e.what());
    } catch (const CLI::ParseError &e) {
        message(usage_message(e, app, argc, argv));
        usage_hint(app);
        return kUsage;
    }
    if (code == kUsage) usage_hint(app);
    return code;
}
