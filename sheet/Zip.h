#pragma once
// A read-only zip archive over bytes held in memory (libzip), for the xlsx and ods
// readers. Large entries are read as streams, so a large sheet part never sits in
// memory whole; smaller ones (below ReadAhead::kWorthwhile, by the size the
// directory states) are inflated whole by libdeflate, about twice as fast as zlib,
// and checked against the directory's size and CRC, falling back to the stream
// when they do not match. Every read is bounded: an entry may not inflate beyond kMaxEntryBytes,
// nor beyond kMaxRatio times its compressed size once past kRatioFreeBytes, so a
// zip bomb fails with an error instead of exhausting the machine.
//
// Failures throw core::Error(kSheetError, ...) with a message that names the format
// ("damaged xlsx file: ...", "encrypted ods file: ..."), the entry and what is wrong.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct zip;
struct zip_file;

namespace sheet::zip {

inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t kRatioFreeBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMaxRatio = 500;

class Archive {
public:
    // `bytes` must outlive the archive. Throws when they are not a zip archive.
    Archive(std::string_view bytes, std::string format);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Index of the entry `name`: the exact name, else the same name without regard
    // to letter case, with '\' read as '/' and without a leading '/' (as some
    // writers store them). -1 when there is none.
    std::int64_t find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) >= 0; }
    std::string name(std::int64_t index) const;
    const std::string& format() const { return format_; }

    // At most how many bytes the entry can give before reading it fails: the size
    // the directory states, within the limits above (the stated size may lie
    // lower; reading stops at the limits all the same). For reservations.
    std::uint64_t sizeBound(std::int64_t index) const;

    // A whole entry, at most `limit` bytes (small parts: relationships, settings).
    std::string read(std::int64_t index, std::size_t limit) const;

    [[noreturn]] void fail(const std::string& what) const;

private:
    friend class Entry;
    ::zip* zip_ = nullptr;
    std::string format_;
    std::uint64_t archiveBytes_ = 0;
    std::unordered_map<std::string, std::int64_t> folded_;  // folded name -> index
};

// One entry opened for reading.
class Entry {
public:
    // `maxBytes` lowers the size limit (small parts: relationships, settings).
    Entry(const Archive& archive, std::int64_t index, std::uint64_t maxBytes = kMaxEntryBytes);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Reads up to `n` bytes into `buffer`; 0 at the end of the entry. Throws when the
    // entry is damaged or inflates beyond the limits.
    std::size_t read(char* buffer, std::size_t n);
    // The entry's name as messages show it (CP950).
    const std::string& name() const { return name_; }
    // The inflated size the archive's directory gives (not to be trusted).
    std::uint64_t declaredSize() const { return declared_; }

private:
    // Inflates the entry whole into whole_; false (whole_ empty) when it is not a
    // deflated entry of a sane stated size, or its data do not inflate to exactly
    // that size with that CRC: the stream then reads it (and tells what is wrong).
    bool inflateWhole(std::int64_t index, std::uint64_t stated, std::uint32_t crc);

    const Archive& archive_;
    ::zip_file* file_ = nullptr;
    std::string whole_;  // the inflated entry, when read whole
    std::size_t wholeAt_ = 0;
    bool readsWhole_ = false;
    std::string name_;
    std::uint64_t limit_ = 0;
    std::uint64_t compressed_ = 0;
    std::uint64_t declared_ = 0;
    std::uint64_t total_ = 0;
};

// Reads an entry with its inflating done on a helper thread, a few blocks ahead of
// the reader, so that inflating and parsing a large sheet part overlap. Same
// contract as Entry::read; a failure of the entry reaches the reader where it
// happened in the stream.
class ReadAhead {
public:
    explicit ReadAhead(Entry& entry);
    ~ReadAhead();  // stops the helper and waits for it
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::size_t read(char* buffer, std::size_t n);

    // Entries smaller than this are not worth a thread.
    static constexpr std::uint64_t kWorthwhile = std::uint64_t{4} << 20;

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    static constexpr std::size_t kBlocks = 4;
    struct Block {
        std::vector<char> bytes;
        std::size_t size = 0;
    };
    void inflate();

    Entry& entry_;
    Block blocks_[kBlocks];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produced_ = 0;  // blocks filled so far
    std::size_t consumed_ = 0;  // blocks handed over so far
    std::size_t offset_ = 0;    // read position in the block being handed over
    bool done_ = false;         // the helper filled its last block
    bool stop_ = false;         // the reader is gone
    std::exception_ptr failure_;
    std::thread helper_;
};

}  // namespace sheet::zip
