// Whole-file text read and crash-safe write (temporary file, fsync, rename) with the
// module's OSError wording: the system's text and " (os error {errno})".
#include "py_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace dravik::py {

namespace {

// OSError of the subclass the host picks for the errno (FileNotFoundError for ENOENT, ...),
// carrying the one message "{text} (os error {errno})".
bool raise_os_error(int error) {
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);  // GNU: returns the text
    PyRef probe = PyRef::steal(PyObject_CallFunction(PyExc_OSError, "is", error, text));
    if (!probe) return false;
    PyRef message = PyRef::steal(PyUnicode_FromFormat("%s (os error %d)", text, error));
    if (!message) return false;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(probe.get())), message.get());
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

// A new file beside the target; 0666 under the umask, as a freshly created target would get.
int create_temporary(const std::string& target, std::string& temporary) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // Keep the name well under NAME_MAX even when the target's own name is long.
    const std::string base =
        target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 100);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "." + base + "." + std::to_string(::getpid()) + "-" +
                    std::to_string(++counter) + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is EEXIST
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

    std::string temporary;
    const int fd = create_temporary(target, temporary);
    if (fd < 0) return raise_os_error(errno);
    // Saving over an existing file keeps its permissions, as truncating it would.
    if (exists) ::fchmod(fd, status.st_mode & 07777);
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
    return true;
}

}  // namespace dravik::py
