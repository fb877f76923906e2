#include "core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace core {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a special file";
}

// Closes the descriptor however the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using Kind = FileReadFailure::Kind;

}  // namespace

std::variant<std::string, FileReadFailure> ReadRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    // O_NONBLOCK: opening a named pipe without a writer would wait for one.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        FileReadFailure failure{Kind::OpenFailed, errno};
        // A socket cannot be opened at all (ENXIO); say what it is.
        struct stat st {};
        if (failure.error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            failure.what = KindOf(st.st_mode);
        return failure;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return FileReadFailure{Kind::OpenFailed, errno};
    if (S_ISDIR(st.st_mode)) return FileReadFailure{Kind::Folder, EISDIR};
    if (!S_ISREG(st.st_mode)) return FileReadFailure{Kind::NotRegular, 0, KindOf(st.st_mode)};
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) return FileReadFailure{Kind::TooLarge};
    // A regular file never blocks; reading it with O_NONBLOCK still set could end
    // early with EAGAIN on some file systems (network ones).
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return FileReadFailure{Kind::OpenFailed, errno};

    std::string bytes;
    try {
        // Read in blocks and check the size as we go: the size found beforehand
        // need not be the size read (a file that grows while it is read).
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char block[1 << 16];
        while (true) {
            const ssize_t n = ::read(fd.get(), block, sizeof block);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return FileReadFailure{Kind::ReadFailed, errno};
            }
            bytes.append(block, static_cast<std::size_t>(n));
            if (bytes.size() > maxBytes) return FileReadFailure{Kind::TooLarge};
        }
    } catch (const std::bad_alloc&) {
        return FileReadFailure{Kind::OutOfMemory};
    }
    return bytes;
}

}  // namespace core
