// The tool's contact with the operating system: the entry point, binary
// streams, the terminal, file names, file sizes, the output that replaces its
// target only on success, and the clean-up of that output's scratch file when
// the process is interrupted.
// One implementation per system: platform_posix.cpp, platform_windows.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zelmari {

// The tool itself (main.cpp). The system's entry point calls it with the
// arguments as UTF-8 on Windows, as given elsewhere; every name handed back
// to the functions below is in that same form.
int run_tool(int argc, char **argv);

// Call first: makes standard input and output binary (Windows), keeps closed
// standard descriptors from being reused by files opened later, and turns a
// file-size limit into a failed write.
void platform_init();

// Writes all of `text` to standard error in one call, so that a console
// receives it as one piece.
void write_stderr(const std::string &text);

// A file opened for binary reading; nothing, with the reason in
// system_reason(), when it cannot be. A name of a standard descriptor that
// was closed when the process started fails as reading that descriptor would.
FILE *open_input(const std::string &path);

// True for the names of standard input (/dev/stdin, /dev/fd/0,
// /proc/self/fd/0): they are read as "-" is, from where the descriptor
// stands, not opened afresh.
bool names_standard_input(const std::string &path);

// The value of an environment variable, if it is set.
std::optional<std::string> environment_value(const std::string &name);

// The bytes of an open regular file from its current offset to its end
// (standard input may have been read part way already); nothing for pipes,
// devices and terminals.
std::optional<uint64_t> regular_file_left(FILE *file);

// True when standard error is a terminal that `output` does not write to, so
// that a progress line drawn there cannot land in the data.
bool progress_fits(FILE *output);

// The width of the terminal that standard error is, in columns; 80 when it
// cannot be told.
int terminal_columns();

// The reason for the last failed call, as the system words it.
std::string system_reason();

// Where the data goes. The system resolves the name, with its own rules for
// links and FIFOs, as for a shell redirect. A regular file (or a new one, or
// a symbolic link to one) is replaced only when the run succeeds: the data
// goes to a scratch file beside the file itself (unnamed where the file
// system allows), is flushed to disk and put in place, keeping the old
// file's mode, owner, ACL and attributes. Standard output, a name for one of
// the process's open descriptors (/dev/stdout, /dev/fd/N), devices and FIFOs
// (and Windows device names such as NUL) are written directly, as a shell
// redirect would. A directory, a read-only, append-only or immutable file
// and a file that cannot be renamed over are refused before any input is
// read.
class Output {
public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() { discard(); }

    // "-" is standard output. `input` is the stream the data comes from: a
    // direct write into that same file, ahead of what is still to be read,
    // is refused. On failure `error` says why.
    bool open(const std::string &path, FILE *input, std::string &error);
    bool write(const void *data, size_t size, std::string &error);
    // Flushes everything and, for a replaced file, puts it in place.
    bool commit(std::string &error);
    // Drops the scratch file, if any; the target stays as it was.
    void discard();

    const std::string &name() const { return name_; }
    FILE *stream() const { return file_; }

private:
    FILE *file_ = nullptr;
    std::string name_;  // for messages
#if defined(_WIN32)
    std::wstring target_;   // the file to replace; empty when written directly
    std::wstring scratch_;  // the file beside it, moved onto it on commit
    bool replace_ = false;  // target_ exists: ReplaceFileW keeps its attributes
#else
    int folder_ = -1;       // the target's folder; -1 when written directly
    std::string base_;      // the target's name in it
    std::string scratch_;   // the named scratch file in it, if any
    bool unnamed_ = false;  // the scratch file has no name until the commit
    bool existed_ = false;  // base_ named a file when the run began
    bool created_ = false;  // that file was made for a link to nothing
    bool append_only_folder_ = false;
    bool open_descriptor(int descriptor, FILE *input, std::string &error);
    bool flush_file(std::string &error);
    bool name_unnamed(std::string &error);
#endif
    bool close_file(std::string &error);
    bool open_direct(FILE *input, std::string &error);
};

}  // namespace zelmari
