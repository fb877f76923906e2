#include "sheet/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/SheetBuilder.h"

namespace sheet {

namespace {

// Larger files are refused before they are read: the readers keep the whole file
// in memory, and no supplier sheet comes near this.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{512} << 20;

[[noreturn]] void CannotOpen(const std::filesystem::path& path, const std::string& why) {
    throw core::Error(kSheetError, "Cannot open file \"" + core::cp950::FromPath(path) + "\". " + why);
}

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

}  // namespace

std::string CannotRead(const std::filesystem::path& path) {
    return "Cannot read \"" + core::cp950::FromPath(path) + "\": ";
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a named pipe without a writer would wait for one; what
    // was opened is then judged by its descriptor, not by a second look at the
    // path, which another process could have swapped in between.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        // A socket cannot be opened at all (ENXIO); say what it is.
        struct stat st {};
        if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            CannotOpen(path, std::string("It is not a regular file (") + KindOf(st.st_mode) + ")");
        CannotOpen(path, std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) CannotOpen(path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) CannotOpen(path, "It is a folder, not a regular file");
    if (!S_ISREG(st.st_mode)) CannotOpen(path, std::string("It is not a regular file (") + KindOf(st.st_mode) + ")");
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes)
        throw core::Error(kSheetError, CannotRead(path) + "the file is larger than 512 MB");
    // A regular file never blocks; reading it with O_NONBLOCK still set could end
    // early with EAGAIN on some file systems (network ones).
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        CannotOpen(path, std::strerror(errno));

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
                throw core::Error(kSheetError,
                                  CannotRead(path) + "the file could not be read to its end: " + std::strerror(errno));
            }
            bytes.append(block, static_cast<std::size_t>(n));
            if (bytes.size() > kMaxFileBytes)
                throw core::Error(kSheetError, CannotRead(path) + "the file is larger than 512 MB");
        }
    } catch (const std::bad_alloc&) {
        throw core::Error(kSheetError, CannotRead(path) + "not enough memory to read the file");
    }
    return bytes;
}

}  // namespace sheet
