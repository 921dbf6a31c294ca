// The tool's contact with the operating system: binary streams, the terminal,
// file sizes, the output that replaces its target only on success, and the
// clean-up of that output's scratch file when the process is interrupted.
// One implementation per system: platform_posix.cpp, platform_windows.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zelmari {

// Call first: makes standard input and output binary (Windows) and keeps
// closed standard descriptors from being reused by files opened later.
void platform_init();

// Writes all of `text` to standard error in one call, so that a console
// receives it as one piece.
void write_stderr(const std::string &text);

bool stderr_is_terminal();

// Size of an open regular file; nothing for pipes, devices and terminals.
std::optional<uint64_t> regular_file_size(FILE *file);

// The reason for the last failed call, as the system words it.
std::string system_reason();

// Where the data goes. A regular file (or a new one, or a symbolic link to
// one) is replaced only when the run succeeds: the data goes to a scratch
// file beside the file itself, is flushed to disk and renamed into place.
// Standard output, devices and FIFOs (and Windows device names such as NUL)
// are written directly, as a shell redirect would. A directory or a
// read-only file is refused before any work is done.
class Output {
public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() { discard(); }

    // "-" is standard output. On failure `error` says why.
    bool open(const std::string &path, std::string &error);
    bool write(const void *data, size_t size, std::string &error);
    // Flushes everything and, for a replaced file, puts it in place.
    bool commit(std::string &error);
    // Drops the scratch file, if any; the target stays as it was.
    void discard();

    const std::string &name() const { return name_; }

private:
    FILE *file_ = nullptr;
    std::string name_;     // for messages
    std::string target_;   // the file to replace; empty when written directly
    std::string scratch_;  // the file beside it, renamed onto it on commit
#if !defined(_WIN32)
    unsigned target_mode_ = 0;
    bool keep_mode_ = false;
#endif
    bool close_file(std::string &error);
};

}  // namespace zelmari
