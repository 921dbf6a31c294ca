// The platform layer on Windows. The tool works in UTF-8 throughout; names
// and text become UTF-16 only at the system's wide calls, so that every file
// name and every character of an argument arrives as typed, whatever the
// ANSI code page.
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include "messages.h"

namespace zelmari {

namespace {

// Nothing when `text` is not valid UTF-16 (a lone surrogate).
std::optional<std::string> to_utf8(const wchar_t *text, size_t size)
{
    if (size == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(size), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(size), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring to_wide(const std::string &text)
{
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool starts_with(const std::wstring &text, const wchar_t *prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A name as the wide calls take it. Past the classic MAX_PATH limit (248 for
// the folder part) only the \\?\ form reaches the file, and that form is
// taken literally, so the full, normalised path goes into it.
std::wstring api_path(const std::wstring &path)
{
    if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    if (full.size() < 248 || starts_with(full, L"\\\\.\\")) return path;
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The scratch file that Ctrl-C or a closed console must not leave behind.
// The console handler runs on a thread of its own, so the name is guarded.
CRITICAL_SECTION g_lock;
std::wstring g_scratch;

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
        if (!g_scratch.empty()) DeleteFileW(api_path(g_scratch).c_str());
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
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf / sizeof buf[0], nullptr);
    while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L' ' || buf[n - 1] == L'.')) --n;
    const std::optional<std::string> text = to_utf8(buf, n);
    if (n == 0 || !text) return "error " + std::to_string(code);
    return *text;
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

HANDLE handle_of(FILE *file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

bool is_console(HANDLE h)
{
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// The file that links and junctions finally name, as \\?\ path, or nothing
// when the name reaches no file yet.
std::optional<std::wstring> final_path(const std::wstring &path)
{
    const HANDLE h = CreateFileW(api_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    return buf;
}

// The scratch file's name: the target's with a suffix, the target's part cut
// where both would pass the 255 characters a name may have.
std::wstring scratch_name(const std::wstring &target, const std::wstring &suffix)
{
    constexpr size_t kNameMax = 255;
    const size_t slash = target.find_last_of(L"\\/");
    const size_t base_at = slash == std::wstring::npos ? 0 : slash + 1;
    std::wstring base = target.substr(base_at);
    if (base.size() + suffix.size() > kNameMax) {
        size_t cut = kNameMax - suffix.size();
        if (cut > 0 && base[cut - 1] >= 0xD800 && base[cut - 1] < 0xDC00) --cut;  // not half a pair
        base.resize(cut);
    }
    return target.substr(0, base_at) + base + suffix;
}

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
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
    // A console shows UTF-16; anything else gets the UTF-8 bytes. One call
    // either way: the console then gets the line in one piece, not a
    // character at a time as the runtime's unbuffered stderr would send it.
    const HANDLE h = handle_of(stderr);
    if (is_console(h)) {
        const std::wstring wide = to_wide(text);
        DWORD written;
        WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    _write(_fileno(stderr), text.data(), static_cast<unsigned>(text.size()));
}

FILE *open_input(const std::string &path)
{
    // Shared for deletion, so that the input does not itself stop it from
    // being replaced (--in X --out X); it is closed before the move.
    const HANDLE h = CreateFileW(api_path(to_wide(path)).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // The C runtime's wording, as _wfopen would give it.
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: errno = ENOENT; break;
        case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
        case ERROR_TOO_MANY_OPEN_FILES: errno = EMFILE; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: errno = EACCES; break;
        default: errno = EIO; break;
        }
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE *f = _fdopen(fd, "rb");
    if (!f) _close(fd);
    return f;
}

std::optional<std::string> environment_value(const std::string &name)
{
    const wchar_t *value = _wgetenv(to_wide(name).c_str());
    if (!value) return std::nullopt;
    // A variable that is not valid UTF-16 cannot hold hex digits alone.
    return to_utf8(value, std::wcslen(value)).value_or("?");
}

bool names_standard_input(const std::string &) { return false; }

std::optional<uint64_t> regular_file_left(FILE *file)
{
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
    // Standard input may have been read part way by whoever passed it on.
    const long long at = _telli64(_fileno(file));
    if (at <= 0) return static_cast<uint64_t>(st.st_size);
    return at >= st.st_size ? 0 : static_cast<uint64_t>(st.st_size - at);
}

bool progress_fits(FILE *output)
{
    // A process has one console: output to a console goes where the line would.
    return _isatty(_fileno(stderr)) != 0 && !is_console(handle_of(output));
}

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle_of(stderr), &info) && info.srWindow.Right >= info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

std::string system_reason() { return std::strerror(errno); }

bool Output::open_direct(FILE *input, std::string &error)
{
    // Written directly, the output would overwrite the input ahead of the
    // reading (or, appended, feed it without end).
    if (input && regular_file_left(input) && regular_file_left(file_) && same_file(handle_of(input), handle_of(file_))) {
        if (*regular_file_left(input) > 0) {
            error = name_ + " is the input file, written directly: it would overwrite input not yet read; "
                            "give the file to --out by its name to replace it";
            if (file_ != stdout) std::fclose(file_);
            file_ = nullptr;
            return false;
        }
    }
    return true;
}

bool Output::open(const std::string &path, FILE *input, std::string &error)
{
    if (path == "-") {
        file_ = stdout;
        name_ = "standard output";
        return open_direct(input, error);
    }
    name_ = path;
    const std::wstring wide = to_wide(path);

    // NUL, CON, COM1, a named pipe: written in place, never replaced.
    HANDLE probe = CreateFileW(api_path(wide).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        if (GetFileType(probe) != FILE_TYPE_DISK) {
            if (!(file_ = stream_from_handle(probe))) {
                error = "cannot open " + path + ": " + system_reason();
                return false;
            }
            return open_direct(input, error);
        }
        CloseHandle(probe);
    }

    // A symbolic link stays: the file it finally names is replaced.
    const std::optional<std::wstring> resolved = final_path(wide);
    target_ = resolved ? *resolved : wide;
    const DWORD attributes = GetFileAttributesW(api_path(target_).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            target_.clear();
            error = path + " is a directory";
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            target_.clear();
            error = path + " is read-only; it was left as it is";
            return false;
        }
        // The move needs the file opened for deletion: another program that
        // holds it open without allowing that would stop the move at the
        // end, after all input was read. Found out here instead.
        const HANDLE h = CreateFileW(api_path(target_).c_str(), DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            target_.clear();
            error = code == ERROR_SHARING_VIOLATION
                        ? path + " is open in another program that does not let it be replaced; it was left as it is"
                        : "cannot replace " + path + ": " + windows_reason(code) + "; it was left as it is";
            return false;
        }
        CloseHandle(h);
        replace_ = true;
    }

    install_console_cleanup();
    const std::wstring pid = std::to_wstring(_getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        scratch_ = scratch_name(target_, L".zelmari-" + pid + L"-" + std::to_wstring(attempt));
        HANDLE h;
        DWORD code;
        {
            Locked held;
            h = CreateFileW(api_path(scratch_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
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
        // The attributes that describe the file rather than its contents
        // (hidden, system, not indexed) pass to the new file, before any
        // input is read; ReplaceFileW would keep them too, but not every
        // implementation of it does.
        const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept) != 0) {
            FILE_BASIC_INFO info = {};
            info.FileAttributes = (attributes & kept) | FILE_ATTRIBUTE_ARCHIVE;
            if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) {
                const DWORD failed = GetLastError();
                CloseHandle(h);
                error = "cannot keep the attributes of " + path + ": " + windows_reason(failed) + "; it was left as it is";
                discard();
                return false;
            }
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
    if (ok && !scratch_.empty() && !FlushFileBuffers(handle_of(file_))) {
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
        // An existing file is replaced with ReplaceFileW, which keeps its
        // attributes (hidden, system), ACL and streams, as the new file would
        // otherwise not. A new name takes a write-through move: the call
        // returns once the move is on disk.
        moved = replace_ ? ReplaceFileW(api_path(target_).c_str(), api_path(scratch_).c_str(), nullptr,
                                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                         : MoveFileExW(api_path(scratch_).c_str(), api_path(target_).c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
        DeleteFileW(api_path(scratch_).c_str());
        g_scratch.clear();
    }
    scratch_.clear();
}

}  // namespace zelmari

// The arguments as UTF-16, the only form that holds every character: the
// ANSI form replaces what its code page lacks with '?' or a look-alike.
extern "C" int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::optional<std::string> arg = zelmari::to_utf8(argv[i], std::wcslen(argv[i]));
        if (!arg) {
            zelmari::platform_init();
            // By position: the argument may be part of a key.
            zelmari::message("argument " + std::to_string(i) +
                             " is not valid Unicode text (not shown); it cannot be passed on as UTF-8");
            return zelmari::kUsage;
        }
        args.push_back(*arg);
    }
    std::vector<char *> pointers;
    for (std::string &arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return zelmari::run_tool(argc, pointers.data());
}
