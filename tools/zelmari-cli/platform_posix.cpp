// The platform layer on Linux and other POSIX systems.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmari {

namespace {

// The scratch file that a signal must not leave behind. It is set and
// cleared only with the signals blocked, so the handler sees a whole name
// or none; the handler may call only async-signal-safe functions.
char g_scratch[PATH_MAX];
volatile sig_atomic_t g_has_scratch = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int signal_number)
{
    if (g_has_scratch) unlink(g_scratch);
    // SA_RESETHAND put back the default action: the signal, pending until
    // this handler returns, then ends the process as it would have.
    raise(signal_number);
}

sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    return set;
}

void install_signal_cleanup()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_mask = cleanup_set();
    action.sa_flags = SA_RESETHAND;
    for (int s : kCleanupSignals) {
        struct sigaction old = {};
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

class SignalsHeld {
public:
    SignalsHeld()
    {
        const sigset_t set = cleanup_set();
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

bool register_scratch(const std::string &path)
{
    if (path.size() >= sizeof g_scratch) return false;
    std::memcpy(g_scratch, path.c_str(), path.size() + 1);
    g_has_scratch = 1;
    return true;
}

std::string with_reason(const std::string &what) { return what + ": " + system_reason(); }

// Follows symbolic links to the path they finally name, which need not exist
// yet: the data then goes where a shell redirect would put it.
bool resolve_links(std::string path, std::string &resolved, std::string &error)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = path;
            return true;
        }
        char buf[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
            error = with_reason("cannot follow the link " + path);
            return false;
        }
        std::string to(buf, static_cast<size_t>(n));
        if (to.empty() || to[0] != '/') {
            const size_t slash = path.rfind('/');
            to = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + to;
        }
        path = to;
    }
    errno = ELOOP;
    error = with_reason("cannot follow the links from " + path);
    return false;
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void platform_init()
{
    // A standard descriptor that was closed (>&-) gets /dev/null opened the
    // wrong way round: writes to it still fail and are reported, and no file
    // opened later can take its number and receive output or messages.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (opened >= 0 && opened != fd) close(opened);
        }
    }
}

void write_stderr(const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::optional<uint64_t> regular_file_size(FILE *file)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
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
    struct stat st;
    // What the path names, as the kernel follows it: that also reaches what
    // /dev/stdout or /proc/self/fd/N stand for, whose link text is no path.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = path + " is a directory";
            return false;
        }
        // A device, FIFO or socket: written in place, never replaced.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
            error = with_reason("cannot open " + path);
            if (fd >= 0) close(fd);
            return false;
        }
        return true;
    }
    // A regular file, or none yet: the scratch file goes beside the file the
    // links finally name, which then is replaced.
    std::string resolved;
    if (!resolve_links(path, resolved, error)) return false;

    if (stat(resolved.c_str(), &st) == 0) {
        // No write permission, or no write bit for anyone (which root would
        // otherwise pass by): the owner asked for the file to stay as it is.
        if (access(resolved.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
            error = path + " is read-only; it was left as it is";
            return false;
        }
        // The permission bits only: set-user-ID and set-group-ID would pass
        // to a file now owned by whoever runs the tool.
        target_mode_ = st.st_mode & 0777;
        keep_mode_ = true;
    } else if (errno != ENOENT) {
        error = with_reason("cannot reach " + path);
        return false;
    }
    target_ = resolved;

    install_signal_cleanup();
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        scratch_ = resolved + ".zelmari-" + pid + "-" + std::to_string(attempt);
        int fd;
        {
            SignalsHeld held;
            fd = ::open(scratch_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0 && !register_scratch(scratch_)) {
                close(fd);
                unlink(scratch_.c_str());
                errno = ENAMETOOLONG;
                fd = -1;
            }
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = with_reason("cannot create a file beside " + path);
            scratch_.clear();
            return false;
        }
        // The replacement keeps the mode of the file it replaces, umask aside.
        if (keep_mode_) fchmod(fd, static_cast<mode_t>(target_mode_));
        file_ = fdopen(fd, "wb");
        if (!file_) {
            error = with_reason("cannot write beside " + path);
            close(fd);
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
    error = with_reason("writing " + name_);
    return false;
}

bool Output::close_file(std::string &error)
{
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (ok && !scratch_.empty() && fsync(fileno(file_)) != 0) ok = false;
    int saved = errno;
    if (file_ != stdout) {
        if (std::fclose(file_) != 0 && ok) {
            ok = false;
            saved = errno;
        }
    }
    file_ = nullptr;
    if (!ok) {
        errno = saved;
        error = with_reason("writing " + name_);
    }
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
    bool renamed;
    int saved;
    {
        SignalsHeld held;
        renamed = std::rename(scratch_.c_str(), target_.c_str()) == 0;
        saved = errno;
        if (renamed) g_has_scratch = 0;
    }
    if (!renamed) {
        errno = saved;
        error = with_reason("cannot replace " + name_);
        discard();
        return false;
    }
    scratch_.clear();
    // The rename lasts a power loss only once the directory is on disk too.
    // A directory that cannot be synced leaves nothing to act on: the data
    // is in place.
    const int dir = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void Output::discard()
{
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (scratch_.empty()) return;
    {
        SignalsHeld held;
        unlink(scratch_.c_str());
        g_has_scratch = 0;
    }
    scratch_.clear();
}

}  // namespace zelmari
