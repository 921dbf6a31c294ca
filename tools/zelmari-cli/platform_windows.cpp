// The platform layer on Windows.
#include "platform.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace zelmari {

namespace {

// The scratch file that Ctrl-C or a closed console must not leave behind.
// The console handler runs on a thread of its own, so the name is guarded.
CRITICAL_SECTION g_lock;
std::string g_scratch;

class Locked {
public:
    Locked() { EnterCriticalSection(&g_lock); }
    ~Locked() { LeaveCriticalSection(&g_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

BOOL WINAPI on_console_event(DWORD event)
{
    {
        Locked held;
        // The file was opened with FILE_SHARE_DELETE: it goes when the
        // process ends and closes it.
        if (!g_scratch.empty()) DeleteFileA(g_scratch.c_str());
        g_scratch.clear();
    }
    // Ctrl-C and Ctrl-Break end the process as Windows' own handler does,
    // with the code that says so (some hosts' default handlers exit with 0).
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
    return FALSE;  // a closing console: the system ends the process
}

void install_console_cleanup()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::string windows_reason(DWORD code)
{
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    if (n == 0) return "error " + std::to_string(code);
    return std::string(buf, n);
}

std::string with_windows_reason(const std::string &what) { return what + ": " + windows_reason(GetLastError()); }

FILE *stream_from_handle(HANDLE h)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE *f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
}

}  // namespace

void platform_init()
{
    InitializeCriticalSection(&g_lock);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void write_stderr(const std::string &text)
{
    // One call: the console then gets the line in one piece, not a
    // character at a time as the runtime's unbuffered stderr would send it.
    _write(_fileno(stderr), text.data(), static_cast<unsigned>(text.size()));
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::optional<uint64_t> regular_file_size(FILE *file)
{
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::string system_reason() { return std::strerror(errno); }

bool Output::open(const std::string &path, std::string &error)
{
    if (path == "-") {
        file_ = stdout;
        name_ = "standard output";
        return true;
    }
    name_ = path;

    // NUL, CON, COM1, a named pipe: written in place, never replaced.
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        if (GetFileType(probe) != FILE_TYPE_DISK) {
            if (!(file_ = stream_from_handle(probe))) {
                error = "cannot open " + path + ": " + system_reason();
                return false;
            }
            return true;
        }
        CloseHandle(probe);
    }

    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            error = path + " is a directory";
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            error = path + " is read-only; it was left as it is";
            return false;
        }
    }
    target_ = path;

    install_console_cleanup();
    const std::string pid = std::to_string(_getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        scratch_ = path + ".zelmari-" + pid + "-" + std::to_string(attempt);
        HANDLE h;
        DWORD code;
        {
            Locked held;
            h = CreateFileA(scratch_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            code = GetLastError();
            if (h != INVALID_HANDLE_VALUE) g_scratch = scratch_;
        }
        if (h == INVALID_HANDLE_VALUE) {
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            error = "cannot create a file beside " + path + ": " + windows_reason(code);
            scratch_.clear();
            return false;
        }
        if (!(file_ = stream_from_handle(h))) {
            error = "cannot write beside " + path + ": " + system_reason();
            discard();
            return false;
        }
        return true;
    }
    error = "cannot create a file beside " + path + ": too many scratch files of this process";
    scratch_.clear();
    return false;
}

bool Output::write(const void *data, size_t size, std::string &error)
{
    if (std::fwrite(data, 1, size, file_) == size) return true;
    error = "writing " + name_ + ": " + system_reason();
    return false;
}

bool Output::close_file(std::string &error)
{
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!ok) error = "writing " + name_ + ": " + system_reason();
    if (ok && !scratch_.empty() &&
        !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))))) {
        ok = false;
        error = with_windows_reason("writing " + name_);
    }
    if (file_ != stdout && std::fclose(file_) != 0 && ok) {
        ok = false;
        error = "writing " + name_ + ": " + system_reason();
    }
    file_ = nullptr;
    return ok;
}

bool Output::commit(std::string &error)
{
    if (!file_) return true;
    const bool replacing = !scratch_.empty();
    if (!close_file(error)) {
        discard();
        return false;
    }
    if (!replacing) return true;
    bool moved;
    DWORD code;
    {
        Locked held;
        // Write-through: the call returns once the move is on disk.
        moved = MoveFileExA(scratch_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        code = GetLastError();
        if (moved) g_scratch.clear();
    }
    if (!moved) {
        error = "cannot replace " + name_ + ": " + windows_reason(code);
        discard();
        return false;
    }
    scratch_.clear();
    return true;
}

void Output::discard()
{
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (scratch_.empty()) return;
    {
        Locked held;
        DeleteFileA(scratch_.c_str());
        g_scratch.clear();
    }
    scratch_.clear();
}

}  // namespace zelmari
