// The platform layer on Linux and other POSIX systems.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

int main(int argc, char **argv) { return zelmari::run_tool(argc, argv); }

namespace zelmari {

namespace {

// The scratch file that a signal must not leave behind. It is set and
// cleared only with the signals blocked, so the handler sees a whole name
// or none; the handler may call only async-signal-safe functions.
char g_scratch[PATH_MAX];
volatile sig_atomic_t g_has_scratch = 0;

// Every signal whose default action ends the process, so that none of them
// leaves the scratch file behind. SIGXFSZ is not among them: it is ignored,
// and a write past a file-size limit fails with EFBIG instead.
std::vector<int> cleanup_signals()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,   SIGFPE,
                                SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,  SIGVTALRM,
                                SIGPROF, SIGSYS};
#if defined(SIGIO)
    signals.push_back(SIGIO);
#endif
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
#endif
    return signals;
}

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
    for (int s : cleanup_signals()) sigaddset(&set, s);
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
    for (int s : cleanup_signals()) {
        struct sigaction old = {};
        // Only where the signal would end the process: one ignored by
        // whoever started us (nohup) stays ignored, and a handler already
        // there (a sanitizer's) stays in charge.
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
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

// The descriptor that a name such as /dev/stdout or /proc/self/fd/3 stands
// for, or -1. Opening such a name would open the file behind the descriptor
// afresh (truncating it, and failing for a socket or a deleted file); a
// redirect writes through the descriptor itself, at its offset.
int descriptor_named(const std::string &path)
{
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(getpid()) + "/fd/"};
    for (const std::string &prefix : prefixes) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = path.substr(prefix.size());
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::atoi(number.c_str());
    }
    return -1;
}

// Follows symbolic links to the path they finally name, which need not exist
// yet: the data then goes where a shell redirect would put it. A link to a
// descriptor's name ends the walk there, with `descriptor` set.
bool resolve_links(std::string path, std::string &resolved, int &descriptor, std::string &error)
{
    for (int depth = 0; depth < 40; ++depth) {
        descriptor = descriptor_named(path);
        struct stat st;
        if (descriptor >= 0 || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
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

// The scratch file's name: the target's with a suffix, the target's part cut
// (at a character boundary) where both would pass the folder's name limit.
std::string scratch_name(const std::string &target, const std::string &suffix)
{
    const size_t slash = target.rfind('/');
    const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    const long limit = pathconf(directory_of(target).c_str(), _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    std::string base = target.substr(base_at);
    if (base.size() + suffix.size() > name_max) {
        size_t cut = name_max > suffix.size() ? name_max - suffix.size() : 0;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return target.substr(0, base_at) + base + suffix;
}

// Whether this process may remove or rename another user's file in a
// folder with the sticky bit (/tmp): root may, unless CAP_FOWNER was taken.
bool may_override_owner()
{
#if defined(__linux__)
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == 0)
        return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
#endif
    return geteuid() == 0;
}

// A file mounted on its own (a bind mount, as containers give /etc/hosts)
// cannot be renamed over.
bool is_mount_root(const std::string &path, const struct stat &st, const struct stat &folder)
{
#if defined(STATX_ATTR_MOUNT_ROOT)
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    return st.st_dev != folder.st_dev;
}

// Where neither is permitted, the file becomes this user's, as any new file.
void keep_owner(int fd, const struct stat &st)
{
    if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) return;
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
    signal(SIGXFSZ, SIG_IGN);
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

FILE *open_input(const std::string &path) { return std::fopen(path.c_str(), "rb"); }

std::optional<std::string> environment_value(const std::string &name)
{
    const char *value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<uint64_t> regular_file_size(FILE *file)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool progress_fits(FILE *output)
{
    if (!isatty(STDERR_FILENO)) return false;
    const int fd = fileno(output);
    if (!isatty(fd)) return true;
    struct stat out, err;
    if (fstat(fd, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return out.st_rdev != err.st_rdev;
}

std::string system_reason() { return std::strerror(errno); }

bool Output::open_direct(FILE *input, std::string &error)
{
    // Written directly, the output would overwrite the input ahead of the
    // reading (or, appended, feed it without end).
    struct stat in, out;
    if (input && fstat(fileno(input), &in) == 0 && S_ISREG(in.st_mode) && fstat(fileno(file_), &out) == 0 &&
        S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        const off_t at = lseek(fileno(input), 0, SEEK_CUR);
        if (at >= 0 && at < in.st_size) {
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
    std::string resolved;
    int descriptor = -1;
    if (!resolve_links(path, resolved, descriptor, error)) return false;
    if (descriptor >= 0) {
        // Through the descriptor itself, whatever is behind it, as a
        // redirect to that name would write.
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0) {
            error = with_reason("cannot write to " + path);
            return false;
        }
        if ((flags & O_ACCMODE) == O_RDONLY) {
            error = path + " is not open for writing";
            return false;
        }
        const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
            error = with_reason("cannot write to " + path);
            if (fd >= 0) close(fd);
            return false;
        }
        return open_direct(input, error);
    }

    struct stat st;
    // What the path names, as the kernel follows it: that also reaches what
    // a /proc link of another process stands for, whose link text is no path.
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
        return open_direct(input, error);
    }

    // A regular file, or none yet: the scratch file goes beside the file the
    // links finally name, which then is replaced. Whatever would stop the
    // rename is found out here, before any input is read.
    const bool exists = stat(resolved.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = with_reason("cannot reach " + path);
        return false;
    }
    if (exists) {
        // No write permission, or no write bit for anyone (which root would
        // otherwise pass by): the owner asked for the file to stay as it is.
        if (access(resolved.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
            error = path + " is read-only; it was left as it is";
            return false;
        }
        struct stat folder;
        if (stat(directory_of(resolved).c_str(), &folder) != 0) {
            error = with_reason("cannot reach the folder of " + path);
            return false;
        }
        const char *const in_place = " (a redirect, --out - > FILE, would write it in place)";
        if ((folder.st_mode & S_ISVTX) && st.st_uid != geteuid() && folder.st_uid != geteuid() &&
            !may_override_owner()) {
            error = path + " belongs to another user in a folder where only its owner may replace it; it was left as it is" +
                    in_place;
            return false;
        }
        if (is_mount_root(resolved, st, folder)) {
            error = path + " is mounted on its own and cannot be replaced; it was left as it is" + in_place;
            return false;
        }
    }
    target_ = resolved;

    install_signal_cleanup();
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        scratch_ = scratch_name(resolved, ".zelmari-" + pid + "-" + std::to_string(attempt));
        int fd;
        {
            SignalsHeld held;
            // Never wider than the file it replaces, even for a moment: for
            // an existing file only its owner's bits until owner and mode are
            // set; a new file gets its final mode (umask applied) at once.
            const mode_t create_mode = exists ? (st.st_mode & 0600) : 0666;
            fd = ::open(scratch_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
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
        if (exists) {
            // Owner and group stay where this process may keep them (root;
            // or a group of one's own), as cp onto an existing file leaves
            // them. The permission bits only: set-user-ID and set-group-ID
            // would pass to a file now owned by whoever runs the tool.
            keep_owner(fd, st);
            fchmod(fd, st.st_mode & 0777);
        }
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
