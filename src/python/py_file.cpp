// Whole-file text read and crash-safe write (temporary file, fsync, rename) with the
// module's OSError wording: the system's text and " (os error {errno})".
#include "py_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dravik::py {

namespace {

// OSError of the subclass the host picks for the errno (FileNotFoundError for ENOENT, ...),
// carrying the one message "{text} (os error {errno})" and `errno`. The errno is set after
// construction: given to the constructor (with strerror or filename) it would change
// str() to "[Errno ...] ...". `filename` is left unset for the same reason.
bool raise_os_error(int error) {
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);  // GNU: returns the text
    PyRef probe = PyRef::steal(PyObject_CallFunction(PyExc_OSError, "is", error, text));
    if (!probe) return false;
    PyRef message = PyRef::steal(PyUnicode_FromFormat("%s (os error %d)", text, error));
    if (!message) return false;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(probe.get()));
    PyRef exception = PyRef::steal(PyObject_CallOneArg(type, message.get()));
    if (!exception) return false;
    PyRef number = PyRef::steal(PyLong_FromLong(error));
    if (!number || PyObject_SetAttrString(exception.get(), "errno", number.get()) < 0) return false;
    PyErr_SetObject(type, exception.get());
    return false;
}

// EINTR means "try again", unless a Python signal handler raised (Ctrl-C).
bool interrupted_retry() { return errno == EINTR && PyErr_CheckSignals() == 0; }

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (interrupted_retry()) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Create-or-truncate in place: for targets that must not be replaced by a regular file
// (a device, a FIFO) or that cannot be resolved (a dangling symbolic link).
bool write_in_place(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return raise_os_error(errno);
    if (!write_all(fd, text)) {
        const int error = errno;
        ::close(fd);
        return PyErr_Occurred() ? false : raise_os_error(error);
    }
    if (::close(fd) != 0) return raise_os_error(errno);
    return true;
}

// Temporary files are named ".{target name}.{pid}@{host}-{16 random hex digits}.tmp" in
// the target's folder: nobody can guess the name in advance (so no other user of a shared
// folder can block or hijack a save), and a leftover of a killed save says whose it was.
constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";
// A leftover this old is stale whoever left it: no save takes a day.
constexpr std::time_t kStaleSeconds = 24 * 60 * 60;

struct TargetName {
    std::string folder;  // "" or ending in '/'
    std::string base;    // the target's own name, cut to keep temporaries under NAME_MAX
};

TargetName split_target(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return {"", target.substr(0, 100)};
    return {target.substr(0, slash + 1), target.substr(slash + 1).substr(0, 100)};
}

// The host name as it appears in temporary names: only characters safe in a file name.
const std::string& host_tag() {
    static const std::string kTag = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0) return std::string("localhost");
        std::string text;
        for (const char* c = name; *c != '\0' && text.size() < 64; ++c) {
            const bool safe = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                              (*c >= '0' && *c <= '9') || *c == '.' || *c == '_' || *c == '-';
            text += safe ? *c : '_';
        }
        return text.empty() ? std::string("localhost") : text;
    }();
    return kTag;
}

// 64 unpredictable bits: the kernel's random source, or (should it be unavailable) the
// clock, the address space layout and a counter mixed together.
std::uint64_t random_bits() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    static std::atomic<std::uint64_t> counter{0};
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (reinterpret_cast<std::uintptr_t>(&bits) << 16) ^ (++counter * 0x9E3779B97F4A7C15u);
    bits ^= bits >> 33;  // splitmix64's finaliser
    bits *= 0xFF51AFD7ED558CCDu;
    bits ^= bits >> 33;
    return bits;
}

std::string temporary_prefix(const TargetName& name) { return "." + name.base + "."; }

// A new file beside the target, created exclusively; 0666 under the umask, as a freshly
// created target would get.
int create_temporary(const TargetName& name, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char digits[kRandomDigits + 1];
        std::snprintf(digits, sizeof digits, "%016llx",
                      static_cast<unsigned long long>(random_bits()));
        temporary = name.folder + temporary_prefix(name) + std::to_string(::getpid()) + "@" +
                    host_tag() + "-" + digits + std::string(kTemporarySuffix);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is EEXIST
}

// The pid and host of a temporary name of `name`'s target, if `entry` is one.
struct TemporaryOwner {
    long pid = 0;
    std::string_view host;
};

std::optional<TemporaryOwner> parse_temporary(std::string_view entry, const std::string& prefix) {
    if (!entry.starts_with(prefix) || !entry.ends_with(kTemporarySuffix)) return std::nullopt;
    entry.remove_prefix(prefix.size());
    entry.remove_suffix(kTemporarySuffix.size());
    // {pid}@{host}-{16 hex}
    if (entry.size() < kRandomDigits + 1) return std::nullopt;
    const std::string_view digits = entry.substr(entry.size() - kRandomDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    entry.remove_suffix(kRandomDigits);
    if (!entry.ends_with('-')) return std::nullopt;
    entry.remove_suffix(1);
    const std::size_t at = entry.find('@');
    if (at == 0 || at == std::string_view::npos || at > 9) return std::nullopt;
    TemporaryOwner owner;
    for (const char c : entry.substr(0, at)) {
        if (c < '0' || c > '9') return std::nullopt;
        owner.pid = owner.pid * 10 + (c - '0');
    }
    owner.host = entry.substr(at + 1);
    if (owner.pid <= 0 || owner.host.empty()) return std::nullopt;
    return owner;
}

// Removes leftovers of earlier saves of the same target that are clearly abandoned: our
// name pattern, a regular file, owned by this user, and either left by a process of this
// host that no longer runs or untouched for a day. Anything else is left alone; failures
// are ignored (the save itself has succeeded).
void remove_stale_temporaries(const TargetName& name) {
    const std::string folder = name.folder.empty() ? "." : name.folder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = temporary_prefix(name);
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const auto owner = parse_temporary(entry->d_name, prefix);
        if (!owner) continue;
        struct stat status {};
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
        const bool abandoned_here = owner->host == host_tag() &&
                                    ::kill(static_cast<pid_t>(owner->pid), 0) != 0 &&
                                    errno == ESRCH;
        const bool old = now - status.st_mtime > kStaleSeconds;
        if (abandoned_here || old) stale.emplace_back(entry->d_name);
    }
    for (const std::string& entry : stale) ::unlinkat(::dirfd(dir), entry.c_str(), 0);
    ::closedir(dir);
}

void sync_folder_of(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename is done; durability of the entry is best effort
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<std::string> to_path(PyObject* obj, const char* name) {
    PyRef path = PyRef::steal(PyOS_FSPath(obj));
    if (path && !PyUnicode_Check(path.get()))
        path = PyRef::steal(raise_cannot_convert(path.get(), "str"));
    if (!path) {
        prefix_argument_error(name);
        return std::nullopt;
    }
    PyRef encoded = PyRef::steal(PyUnicode_EncodeFSDefault(path.get()));
    if (!encoded) return std::nullopt;
    std::string text(PyBytes_AS_STRING(encoded.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    if (text.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");  // as the host's open() says
        return std::nullopt;
    }
    return text;
}

PyObject* read_text_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        raise_os_error(errno);
        return nullptr;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (interrupted_retry()) continue;
            const int error = errno;
            ::close(fd);
            if (!PyErr_Occurred()) raise_os_error(error);
            return nullptr;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    PyObject* text =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        PyErr_SetString(PyExc_OSError, "stream did not contain valid UTF-8");
    }
    return text;
}

bool write_text_file(const std::string& path, std::string_view text) {
    if (path.empty()) return raise_os_error(ENOENT);
    std::string target = path;
    struct stat link_status {};
    struct stat status {};
    const bool is_link = ::lstat(path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode);
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) return raise_os_error(EISDIR);
    if (exists && !S_ISREG(status.st_mode)) return write_in_place(path, text);
    if (is_link) {
        // Replace the file the link points to, not the link itself.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return write_in_place(path, text);
        target = resolved;
        std::free(resolved);
    }

    if (exists) {
        // The rename needs only the folder's permission: ask the file itself, as a plain
        // open for writing would. Nothing is truncated here; O_NONBLOCK because a FIFO
        // could have taken the file's place since it was looked at.
        const int check = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (check < 0) return raise_os_error(errno);
        ::close(check);
    }

    const TargetName name = split_target(target);
    std::string temporary;
    const int fd = create_temporary(name, temporary);
    if (fd < 0) return raise_os_error(errno);
    if (exists) {
        // Saving over an existing file keeps its owner, group and permissions, as
        // truncating it would: the owner and group where the process may set them (root,
        // or a group the user belongs to). The mode comes after, as chown may clear bits.
        if (::fchown(fd, status.st_uid, status.st_gid) != 0) ::fchown(fd, -1, status.st_gid);
        ::fchmod(fd, status.st_mode & 07777);
    }
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return PyErr_Occurred() ? false : raise_os_error(error);
    }
    sync_folder_of(target);
    remove_stale_temporaries(name);
    return true;
}

}  // namespace dravik::py
