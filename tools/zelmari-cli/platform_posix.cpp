// The platform layer on Linux.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/syscall.h>

int main(int argc, char **argv) { return zelmari::run_tool(argc, argv); }

namespace zelmari {

namespace {

// Which of standard input, output and error were closed when the process
// started: their numbers then hold /dev/null, and a name for them must fail
// as the closed descriptor would, not reach that stand-in.
bool g_closed_at_start[3] = {};

// The scratch file that a signal must not leave behind: a name in a folder
// open as g_scratch_folder. It exists only where the file system cannot
// create an unnamed file, and for the instant between naming one and
// renaming it into place. It is set and cleared only with the signals
// blocked, so the handler sees a whole name or none; the handler may call
// only async-signal-safe functions.
char g_scratch[NAME_MAX + 1];
int g_scratch_folder = -1;
volatile sig_atomic_t g_has_scratch = 0;

// The empty file made for a link to nothing, known by its inode so that the handler never removes the finished
// output that takes its name. Set and cleared like the scratch name.
char g_created[NAME_MAX + 1];
int g_created_folder = -1;
dev_t g_created_dev;
ino_t g_created_ino;
volatile sig_atomic_t g_has_created = 0;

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
    // Every other ending signal is blocked while this runs (sa_mask), and
    // this handler stays in place until here: a second signal of a burst
    // waits instead of ending the process by its default action before the
    // file is gone, as it would once a one-shot handler had been reset.
    if (g_has_scratch) unlinkat(g_scratch_folder, g_scratch, 0);
    if (g_has_created) {
        struct stat st;
        if (fstatat(g_created_folder, g_created, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == g_created_dev &&
            st.st_ino == g_created_ino)
            unlinkat(g_created_folder, g_created, 0);
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal_number, &fallback, nullptr);
    // Pending once raised; unblocking it alone ends the process by this
    // signal, whatever else is waiting.
    raise(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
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

// Call with the signals held.
bool register_scratch(int folder, const std::string &name)
{
    if (name.size() >= sizeof g_scratch) return false;
    std::memcpy(g_scratch, name.c_str(), name.size() + 1);
    g_scratch_folder = folder;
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

bool closed_at_start(int fd) { return fd >= 0 && fd <= 2 && g_closed_at_start[fd]; }

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool same_node(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a name given to --out is a link (or links) to a descriptor's name,
// as `ln -s /dev/stdout out` makes. The link text only tells that the name
// means a descriptor; it is taken so only when the file the kernel reached
// through the name, `reached`, is that descriptor's file.
int descriptor_linked(const std::string &path, const struct stat &reached)
{
    std::string at = path;
    for (int depth = 0; depth < 40; ++depth) {
        const int fd = descriptor_named(at);
        if (fd >= 0) {
            struct stat st;
            return fstat(fd, &st) == 0 && same_node(st, reached) ? fd : -1;
        }
        char buf[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), buf, sizeof buf);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return -1;
        std::string to(buf, static_cast<size_t>(n));
        if (to[0] != '/') {
            const size_t slash = at.rfind('/');
            to = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + to;
        }
        at = to;
    }
    return -1;
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The scratch file's name: the target's with a suffix, the target's part cut
// (at a character boundary) where both would pass the folder's name limit.
std::string scratch_name(int folder, const std::string &base, const std::string &suffix)
{
    const long limit = fpathconf(folder, _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    std::string name = base;
    if (name.size() + suffix.size() > name_max) {
        size_t cut = name_max > suffix.size() ? name_max - suffix.size() : 0;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name + suffix;
}

// Whether this process may remove or rename another user's file in a
// folder with the sticky bit (/tmp): root may, unless CAP_FOWNER was taken.
bool may_override_owner()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == 0)
        return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
    return geteuid() == 0;
}

// A file mounted on its own (a bind mount, as containers give /etc/hosts)
// cannot be renamed over.
bool is_mount_root(int node, const struct stat &st, const struct stat &folder)
{
#if defined(STATX_ATTR_MOUNT_ROOT)
    struct statx sx;
    if (statx(node, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    return st.st_dev != folder.st_dev;
}

// The append-only and immutable flags (chattr +a, +i) of a file or folder
// reached through `node`; 0 where they cannot be read (no read access, a
// file system without them). Either flag stops a rename from replacing the
// file, or from taking a name out of the folder.
int fixed_flags(int node, int extra)
{
    const int fd = openat(node, ".", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | extra);
    if (fd < 0) return 0;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
    close(fd);
    return flags & (FS_APPEND_FL | FS_IMMUTABLE_FL);
}

int file_flags(int node)
{
    // An O_PATH descriptor takes no ioctl; its /proc name opens the file.
    const int fd = ::open(descriptor_path(node).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
    close(fd);
    return flags & (FS_APPEND_FL | FS_IMMUTABLE_FL);
}

// Where neither is permitted, the file becomes this user's, as any new file.
void keep_owner(int fd, const struct stat &st)
{
    if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) return;
}

// Copies the extended attributes of the file behind `from` (a /proc name)
// to `to`: the user's own (user.*), trusted.* where root sees them, and the
// access ACL (system.posix_acl_access), which holds the group's and named
// users' rights while the mode's group bits hold only its mask. Not the
// security.* ones: a label is the system's to give a new file, and file
// capabilities, like set-user-ID, do not pass to a file of new contents.
// On failure `failed` names the attribute that could not be kept.
bool copy_attributes(const std::string &from, int to, std::string &failed)
{
    // A new file may come with attributes of its own: a folder's default
    // ACL becomes its access ACL, and fchmod would then widen that ACL's
    // mask to the old group bits. It keeps the old file's, and only those.
    std::vector<char> own;
    for (;;) {
        const ssize_t n = flistxattr(to, nullptr, 0);
        if (n <= 0) break;  // none, or none can exist
        own.resize(static_cast<size_t>(n));
        const ssize_t got = flistxattr(to, own.data(), own.size());
        if (got >= 0) {
            own.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return false;
    }
    for (size_t at = 0; at < own.size();) {
        const char *name = own.data() + at;
        at += std::strlen(name) + 1;
        if (std::strncmp(name, "security.", 9) == 0) continue;
        failed = name;
        if (fremovexattr(to, name) != 0 && errno != ENODATA) return false;
    }
    failed.clear();
    std::vector<char> names;
    for (;;) {
        const ssize_t n = listxattr(from.c_str(), nullptr, 0);
        if (n < 0 && (errno == ENOTSUP || errno == ENOSYS)) return true;  // none can exist
        if (n <= 0) return n == 0;
        names.resize(static_cast<size_t>(n));
        const ssize_t got = listxattr(from.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return false;
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
        const char *name = names.data() + at;
        at += std::strlen(name) + 1;
        if (std::strncmp(name, "security.", 9) == 0) continue;
        failed = name;
        ssize_t n;
        for (;;) {
            n = getxattr(from.c_str(), name, nullptr, 0);
            if (n < 0) {
                if (errno == ENODATA) break;  // gone meanwhile
                return false;
            }
            value.resize(static_cast<size_t>(n));
            n = getxattr(from.c_str(), name, value.data(), value.size());
            if (n >= 0 || errno != ERANGE) break;
        }
        if (n < 0 && errno == ENODATA) continue;
        if (n < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0) != 0) return false;
    }
    failed.clear();
    return true;
}

}  // namespace

void platform_init()
{
    // A standard descriptor that was closed (>&-) gets /dev/null opened the
    // wrong way round: writes to it still fail and are reported, and no file
    // opened later can take its number and receive output or messages.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            g_closed_at_start[fd] = true;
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

bool names_standard_input(const std::string &path) { return descriptor_named(path) == 0; }

FILE *open_input(const std::string &path)
{
    // A name for a descriptor that was closed would open the /dev/null put
    // in its place and read as empty.
    if (closed_at_start(descriptor_named(path))) {
        errno = EBADF;
        return nullptr;
    }
    return std::fopen(path.c_str(), "rb");
}

std::optional<std::string> environment_value(const std::string &name)
{
    const char *value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<uint64_t> regular_file_left(FILE *file)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Standard input may have been read part way by whoever passed it on.
    const off_t at = lseek(fileno(file), 0, SEEK_CUR);
    if (at <= 0) return static_cast<uint64_t>(st.st_size);
    return at >= st.st_size ? 0 : static_cast<uint64_t>(st.st_size - at);
}

bool progress_fits(FILE *output)
{
    if (!isatty(STDERR_FILENO)) return false;
    const int fd = fileno(output);
    if (!isatty(fd)) return true;
    struct stat out, err;
    if (fstat(fd, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    // /dev/tty (the controlling terminal), /dev/console and /dev/tty0 (the
    // console's) stand for another terminal device, which may be the one
    // standard error is: no bar there either.
    const bool stands_for_another = (major(out.st_rdev) == 5 && minor(out.st_rdev) <= 1) ||
                                    (major(out.st_rdev) == 4 && minor(out.st_rdev) == 0);
    return !stands_for_another && out.st_rdev != err.st_rdev;
}

int terminal_columns()
{
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string system_reason() { return std::strerror(errno); }

bool Output::open_direct(FILE *input, std::string &error)
{
    // Written directly, the output would overwrite the input ahead of the
    // reading (or, appended, feed it without end).
    struct stat in, out;
    if (input && fstat(fileno(input), &in) == 0 && S_ISREG(in.st_mode) && fstat(fileno(file_), &out) == 0 &&
        S_ISREG(out.st_mode) && same_node(in, out)) {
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

bool Output::open_descriptor(int descriptor, FILE *input, std::string &error)
{
    // Through the descriptor itself, whatever is behind it, as a redirect
    // to that name would write.
    if (closed_at_start(descriptor)) {
        errno = EBADF;
        error = with_reason("cannot write to " + name_);
        return false;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        error = with_reason("cannot write to " + name_);
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        error = name_ + " is not open for writing";
        return false;
    }
    const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
        error = with_reason("cannot write to " + name_);
        if (fd >= 0) close(fd);
        return false;
    }
    return open_direct(input, error);
}

bool Output::open(const std::string &path, FILE *input, std::string &error)
{
    if (path == "-") {
        file_ = stdout;
        name_ = "standard output";
        return open_direct(input, error);
    }
    name_ = path;
    if (const int descriptor = descriptor_named(path); descriptor >= 0)
        return open_descriptor(descriptor, input, error);

    // The kernel resolves the name, as for a redirect, with its own rules
    // for links (fs.protected_symlinks: another user's link in a sticky
    // folder is not followed); what it reached is decided from the
    // descriptor, never from link text.
    int node = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    bool created = false;
    if (node < 0 && errno == ENOENT) {
        const int link = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (link >= 0) {
            close(link);
            // A link to nothing yet: the kernel creates the file it names,
            // as a redirect would, and that file is then replaced.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd < 0) {
                error = with_reason("cannot create " + path);
                return false;
            }
            node = ::open(descriptor_path(fd).c_str(), O_PATH | O_CLOEXEC);
            close(fd);
            if (node < 0) {
                error = with_reason("cannot reach " + path);
                return false;
            }
            created = true;
        } else {
            errno = ENOENT;
        }
    }
    if (node < 0 && errno != ENOENT) {
        error = with_reason("cannot open " + path);
        return false;
    }
    struct stat st = {};
    if (node >= 0 && fstat(node, &st) != 0) {
        error = with_reason("cannot reach " + path);
        close(node);
        return false;
    }
    if (node >= 0 && !S_ISREG(st.st_mode)) {
        const int descriptor = descriptor_linked(path, st);
        if (S_ISDIR(st.st_mode)) {
            close(node);
            error = path + " is a directory";
            return false;
        }
        if (descriptor >= 0) {
            close(node);
            return open_descriptor(descriptor, input, error);
        }
        // A device, FIFO or socket: written in place, never replaced. Opened
        // as a redirect opens it, O_CREAT included, so that the kernel's
        // rule for another user's FIFO in a sticky folder
        // (fs.protected_fifos) applies.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        struct stat now;
        const bool same = fd >= 0 && fstat(fd, &now) == 0 && same_node(now, st);
        const int saved = errno;
        close(node);
        if (fd >= 0 && !same) {
            close(fd);
            error = path + " changed while it was being opened; it was left as it is";
            return false;
        }
        errno = saved;
        if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
            error = with_reason("cannot open " + path);
            if (fd >= 0) close(fd);
            return false;
        }
        return open_direct(input, error);
    }
    if (node >= 0) {
        if (const int descriptor = descriptor_linked(path, st); descriptor >= 0) {
            close(node);
            return open_descriptor(descriptor, input, error);
        }
    }

    // A regular file, or none yet: the scratch file goes into the folder that
    // holds the file the kernel reached, which is found from its descriptor.
    std::string folder_path, base;
    if (node >= 0) {
        char buf[PATH_MAX];
        const ssize_t n = readlink(descriptor_path(node).c_str(), buf, sizeof buf);
        const std::string where = n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : "";
        if (where.empty() || where[0] != '/') {
            close(node);
            error = "cannot find the folder of " + path + " (is /proc mounted?); it was left as it is";
            return false;
        }
        folder_path = directory_of(where);
        base = base_of(where);
    } else {
        folder_path = directory_of(path);
        base = base_of(path);
    }
    folder_ = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        error = with_reason("cannot create a file beside " + path);
        if (node >= 0) close(node);
        return false;
    }
    base_ = base;
    created_ = created;
    existed_ = node >= 0;
    if (created_ && base_.size() < sizeof g_created) {
        // Until the output takes its name, a signal removes it too.
        install_signal_cleanup();
        SignalsHeld held;
        std::memcpy(g_created, base_.c_str(), base_.size() + 1);
        g_created_folder = folder_;
        g_created_dev = st.st_dev;
        g_created_ino = st.st_ino;
        g_has_created = 1;
    }
    if (node >= 0) {
        // The file must still have that name in that folder: otherwise it was
        // moved meanwhile, or lies where this process cannot name it.
        struct stat named;
        if (fstatat(folder_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_node(named, st)) {
            close(node);
            error = "cannot find " + path + " where the system says it is; it was left as it is";
            created_ = false;
            return false;
        }
    }

    std::string refusal;
    struct stat folder;
    const char *const in_place = " (a redirect, --out - > FILE, would write it in place)";
    if (fstat(folder_, &folder) != 0) {
        refusal = with_reason("cannot reach the folder of " + path);
    } else if (const int flags = fixed_flags(folder_, O_DIRECTORY); flags != 0) {
        // An append-only folder takes new names but gives none up: a new
        // file may still be linked in, if the file system makes unnamed files.
        if (created_)  // an immutable folder would have refused the file
            refusal = "the folder of " + path + " is append-only, so the empty file just made there for the link"
                      " can be neither replaced nor removed";
        else if ((flags & FS_IMMUTABLE_FL) || existed_)
            refusal = "the folder of " + path + " is " + ((flags & FS_IMMUTABLE_FL) ? "immutable" : "append-only") +
                      ", so no file in it can be replaced; it was left as it is";
        else
            append_only_folder_ = true;
    }
    if (refusal.empty() && existed_ && !created_) {
        const std::string proc = descriptor_path(node);
        // No write permission, or no write bit for anyone (which root would
        // otherwise pass by): the owner asked for the file to stay as it is.
        // The flags first, as an immutable file also fails the write test.
        if (const int flags = file_flags(node); flags != 0) {
            refusal = path + " is " + ((flags & FS_IMMUTABLE_FL) ? "immutable" : "append-only") +
                      ", so it cannot be replaced; it was left as it is";
        } else if (access(proc.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
            refusal = path + " is read-only; it was left as it is";
        } else if ((folder.st_mode & S_ISVTX) && st.st_uid != geteuid() && folder.st_uid != geteuid() &&
                   !may_override_owner()) {
            refusal = path + " belongs to another user in a folder where only its owner may replace it; it was left as it is" +
                      in_place;
        } else if (is_mount_root(node, st, folder)) {
            refusal = path + " is mounted on its own and cannot be replaced; it was left as it is" + in_place;
        }
    }
    if (!refusal.empty()) {
        if (node >= 0) close(node);
        error = refusal;
        discard();
        return false;
    }

    install_signal_cleanup();
    // Never wider than the file it replaces, even for a moment: for an
    // existing file only its owner's bits until owner and mode are set; a
    // new file gets its final mode (umask applied) at once.
    const mode_t create_mode = existed_ && !created_ ? (st.st_mode & 0600) : 0666;
    // Unnamed until the run succeeds, so that nothing is left behind
    // whatever ends the process, SIGKILL and a crash included.
    int fd = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
    if (fd >= 0) {
        unnamed_ = true;
        if (created_) {
            // The empty file made for a link to nothing has done its work:
            // the kernel has shown which folder the link leads to. It goes
            // now, and the output takes its name as a new one, so that a run
            // cut short, even by SIGKILL, leaves the link leading nowhere.
            SignalsHeld held;
            struct stat made;
            if (fstatat(folder_, base_.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && same_node(made, st) &&
                made.st_size == 0 && unlinkat(folder_, base_.c_str(), 0) == 0) {
                g_has_created = 0;
                created_ = false;
                existed_ = false;
            }
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        error = with_reason("cannot create a file beside " + path);
        if (node >= 0) close(node);
        discard();
        return false;
    } else if (append_only_folder_) {
        // A named scratch file could never be renamed out of such a folder.
        error = "the folder of " + path + " is append-only, so no file in it can be replaced; it was left as it is";
        if (node >= 0) close(node);
        discard();
        return false;
    } else {
        const std::string pid = std::to_string(getpid());
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const std::string name = scratch_name(folder_, base_, ".zelmari-" + pid + "-" + std::to_string(attempt));
            {
                SignalsHeld held;
                fd = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
                if (fd >= 0 && !register_scratch(folder_, name)) {
                    close(fd);
                    unlinkat(folder_, name.c_str(), 0);
                    errno = ENAMETOOLONG;
                    fd = -1;
                }
            }
            if (fd >= 0) {
                scratch_ = name;
            } else if (errno != EEXIST) {
                error = with_reason("cannot create a file beside " + path);
                if (node >= 0) close(node);
                discard();
                return false;
            }
        }
        if (fd < 0) {
            error = "cannot create a file beside " + path + ": too many scratch files of this process";
            if (node >= 0) close(node);
            discard();
            return false;
        }
    }
    if (existed_ && !created_) {
        // Owner and group stay where this process may keep them (root;
        // or a group of one's own), as cp onto an existing file leaves
        // them. The permission bits only: set-user-ID and set-group-ID
        // would pass to a file now owned by whoever runs the tool. Then
        // the ACL and the other attributes, before any input is read.
        keep_owner(fd, st);
        std::string failed;
        const bool kept = copy_attributes(descriptor_path(node), fd, failed);
        fchmod(fd, st.st_mode & 0777);
        if (!kept) {
            error = with_reason("cannot keep " + (failed.empty() ? std::string("the extended attributes") : "the attribute " + failed) +
                                " of " + path) + "; it was left as it is";
            close(fd);
            close(node);
            discard();
            return false;
        }
    }
    if (node >= 0) close(node);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        error = with_reason("cannot write beside " + path);
        close(fd);
        discard();
        return false;
    }
    return true;
}

bool Output::write(const void *data, size_t size, std::string &error)
{
    if (std::fwrite(data, 1, size, file_) == size) return true;
    error = with_reason("writing " + name_);
    return false;
}

bool Output::flush_file(std::string &error)
{
    const bool replacing = folder_ >= 0;
    if (std::fflush(file_) == 0 && !std::ferror(file_) && (!replacing || fsync(fileno(file_)) == 0)) return true;
    error = with_reason("writing " + name_);
    return false;
}

bool Output::close_file(std::string &error)
{
    bool ok = true;
    if (file_ != stdout && std::fclose(file_) != 0) {
        ok = false;
        error = with_reason("writing " + name_);
    }
    file_ = nullptr;
    return ok;
}

// Gives the unnamed file its final name: straight onto a name that is still
// free, else under a scratch name renamed over the target. With the signals
// held, so that only SIGKILL could come between the link and the rename.
bool Output::name_unnamed(std::string &error)
{
    const std::string proc = descriptor_path(fileno(file_));
    SignalsHeld held;
    if (!existed_) {
        if (linkat(AT_FDCWD, proc.c_str(), folder_, base_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) {
            error = with_reason("cannot create " + name_);
            return false;
        }
    }
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = scratch_name(folder_, base_, ".zelmari-" + pid + "-" + std::to_string(attempt));
        if (linkat(AT_FDCWD, proc.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            error = with_reason("cannot replace " + name_);
            return false;
        }
        if (renameat(folder_, name.c_str(), folder_, base_.c_str()) == 0) {
            g_has_created = 0;  // the output has the name now
            return true;
        }
        const int saved = errno;
        unlinkat(folder_, name.c_str(), 0);
        errno = saved;
        error = with_reason("cannot replace " + name_);
        return false;
    }
    error = "cannot replace " + name_ + ": too many scratch files of this process";
    return false;
}

bool Output::commit(std::string &error)
{
    if (!file_) return true;
    const bool replacing = folder_ >= 0;
    if (!flush_file(error)) {
        discard();
        return false;
    }
    if (replacing && unnamed_ && !name_unnamed(error)) {
        discard();
        return false;
    }
    if (!close_file(error)) {
        discard();
        return false;
    }
    if (!replacing) return true;
    if (!unnamed_) {
        bool renamed;
        int saved;
        {
            SignalsHeld held;
            renamed = renameat(folder_, scratch_.c_str(), folder_, base_.c_str()) == 0;
            saved = errno;
            if (renamed) {
                g_has_scratch = 0;
                g_has_created = 0;
            }
        }
        if (!renamed) {
            errno = saved;
            error = with_reason("cannot replace " + name_);
            discard();
            return false;
        }
        scratch_.clear();
    }
    created_ = false;
    // The new name lasts a power loss only once the folder is on disk too.
    // A folder that cannot be synced leaves nothing to act on: the data is
    // in place.
    const int dir = openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    discard();
    return true;
}

void Output::discard()
{
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!scratch_.empty()) {
        SignalsHeld held;
        unlinkat(folder_, scratch_.c_str(), 0);
        g_has_scratch = 0;
    }
    scratch_.clear();
    if (g_has_created) {
        SignalsHeld held;
        g_has_created = 0;
    }
    if (created_) {
        // The empty file made for a link to nothing goes again, unless
        // something was written to it meanwhile.
        struct stat st;
        if (fstatat(folder_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
            st.st_uid == geteuid())
            unlinkat(folder_, base_.c_str(), 0);
        created_ = false;
    }
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
    unnamed_ = false;
    existed_ = false;
    append_only_folder_ = false;
}

}  // namespace zelmari
