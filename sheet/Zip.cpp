/*
 * Opens a zip archive held in memory with libzip, finds entries by exact or folded name, and
 * inflates them under size and ratio limits. An Entry fixes its limit when constructed, then
 * either inflates the data whole with libdeflate or leaves a libzip stream open; its read serves
 * both. ReadAhead moves those reads to a helper thread that fills a ring of blocks, with counters
 * guarded by one mutex. An Entry refers to its Archive and a ReadAhead to its Entry, so they must
 * be destroyed in the reverse order of creation.
 */
#include "sheet/Zip.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "sheet/Refusal.h"
#include "sheet/SheetBuilder.h"

namespace sheet::zip {

namespace {

// The folded form of an entry name used for the lenient look-up.
std::string Fold(std::string_view name) {
    // Backslashes become slashes before the leading ones are stripped, so "\XL\Workbook.xml" and
    // "/xl/workbook.xml" both give "xl/workbook.xml". A name of slashes alone folds to the empty
    // string.
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\\') c = '/';
        out.push_back(core::LowerAscii(c));
    }
    const auto first = out.find_first_not_of('/');
    out.erase(0, first == std::string::npos ? out.size() : first);
    return out;
}

std::string ZipErrorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text != nullptr ? text : "unknown zip error";
}

}  // namespace

Archive::Archive(std::string_view bytes, std::string format) : format_(std::move(format)), archiveBytes_(bytes.size()) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it reads the caller's bytes in place.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        const std::string text = ZipErrorText(&error);
        zip_error_fini(&error);
        fail("the zip archive cannot be opened (" + text + ")");
    }
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip_ == nullptr) {
        // libzip takes over the source only when the open succeeds, so on failure it is still ours
        // to free.
        zip_source_free(source);
        // Code and text are taken before zip_error_fini, which releases what the error holds.
        const int code = zip_error_code_zip(&error);
        const std::string text = ZipErrorText(&error);
        zip_error_fini(&error);
        if (code == ZIP_ER_NOZIP) fail("not a zip archive");
        fail("the zip archive is damaged (" + text + ")");
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entryName = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (entryName != nullptr) folded_.emplace(Fold(entryName), i);  // the first one wins
    }
}

Archive::~Archive() {
    // Discard closes without writing anything back.
    if (zip_ != nullptr) zip_discard(zip_);
}

void Archive::fail(const std::string& what) const {
    throw core::Error(kSheetError, "damaged " + format_ + " file: " + what);
}

std::int64_t Archive::find(std::string_view name) const {
    // libzip needs a terminated string, which a string_view does not promise.
    const std::string exact(name);
    const zip_int64_t index = zip_name_locate(zip_, exact.c_str(), ZIP_FL_ENC_RAW);
    if (index >= 0) return index;
    const auto it = folded_.find(Fold(name));
    return it == folded_.end() ? -1 : it->second;
}

std::string Archive::name(std::int64_t index) const {
    const char* entryName = zip_get_name(zip_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    return entryName != nullptr ? entryName : std::string();
}

std::uint64_t Archive::sizeBound(std::int64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry that cannot be looked up gives 0, so a caller reserves nothing and the error comes
    // from opening it.
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
    const std::uint64_t compressed =
        std::min<std::uint64_t>((st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : archiveBytes_, archiveBytes_);
    // The division is tested first so that the product cannot overflow. 10,000 compressed bytes
    // give 5,000,000, raised to the free 16 MiB; 100,000 give 50,000,000; above 2,147,483 the
    // bound is 1 GiB.
    const std::uint64_t byRatio =
        std::max(kRatioFreeBytes, compressed > kMaxEntryBytes / kMaxRatio ? kMaxEntryBytes : compressed * kMaxRatio);
    const std::uint64_t stated = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : kMaxEntryBytes;
    return std::min({stated, byRatio, kMaxEntryBytes});
}

std::string Archive::read(std::int64_t index, std::size_t limit) const {
    // The limit becomes the entry's maxBytes, so a larger entry throws rather than coming back cut
    // short.
    Entry entry(*this, index, limit);
    std::string out;
    char buffer[16384];
    while (const std::size_t n = entry.read(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

Entry::Entry(const Archive& archive, std::int64_t index, std::uint64_t maxBytes)
    : archive_(archive), name_(core::cp950::FromUtf8(archive.name(index))) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The lookup comes first because the encryption check, the limit and the choice of inflater
    // all depend on what the directory states.
    if (zip_stat_index(archive.zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        archive.fail("the entry " + name_ + " cannot be read (" + std::string(zip_strerror(archive.zip_)) + ")");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
        throw core::Error(kSheetError,
                          "encrypted " + archive.format_ + " file: the zip entry " + name_ + " is password-protected");
    declared_ = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    // With no stated size the whole archive stands in, the most the entry could occupy.
    compressed_ = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : archive.archiveBytes_;
    // The directory's word on the compressed size cannot exceed the archive itself.
    compressed_ = std::min<std::uint64_t>(compressed_, archive.archiveBytes_);
    limit_ = std::min(maxBytes, kMaxEntryBytes);
    const std::uint64_t byRatio =
        std::max(kRatioFreeBytes, compressed_ > kMaxEntryBytes / kMaxRatio ? kMaxEntryBytes : compressed_ * kMaxRatio);
    limit_ = std::min(limit_, byRatio);

    const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method == ZIP_CM_DEFLATE;
    // The whole read needs a stated size for its buffer and a CRC to check the result. The size
    // test also caps what is allocated on the directory's word at under 4 MiB. On false, control
    // falls through to the stream.
    if (deflated && (st.valid & ZIP_STAT_SIZE) != 0 && (st.valid & ZIP_STAT_CRC) != 0 &&
        declared_ < ReadAhead::kWorthwhile && declared_ <= limit_ && inflateWhole(index, declared_, st.crc))
        return;

    file_ = zip_fopen_index(archive.zip_, static_cast<zip_uint64_t>(index), 0);
    if (file_ == nullptr) {
        zip_error_t* error = zip_get_error(archive.zip_);
        const int code = zip_error_code_zip(error);
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
            throw SheetRefusal(Refusal::Encrypted, "encrypted " + archive.format_ + " file: the zip entry " + name_ +
                                                       " is password-protected");
        if (code == ZIP_ER_COMPNOTSUPP)
            archive.fail("the entry " + name_ + " uses a compression method that is not supported");
        archive.fail("the entry " + name_ + " cannot be opened (" + ZipErrorText(error) + ")");
    }
}

Entry::~Entry() {
    if (file_ != nullptr) zip_fclose(file_);
}

// Failures here return false instead of throwing, because the stream opened afterwards can still
// read the entry or report the precise error.
bool Entry::inflateWhole(std::int64_t index, std::uint64_t stated, std::uint32_t crc) {
    // The compressed data as the archive holds them; their size is the directory's
    // word too, bounded by the archive.
    zip_file_t* raw = zip_fopen_index(archive_.zip_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    if (raw == nullptr) return false;
    std::string compressed(static_cast<std::size_t>(compressed_), '\0');
    const zip_int64_t got = zip_fread(raw, compressed.data(), compressed.size());
    zip_fclose(raw);
    if (got < 0) return false;
    // A short read leaves fewer bytes than stated; the inflater must see only those that arrived.
    compressed.resize(static_cast<std::size_t>(got));

    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) return false;
    whole_.resize(static_cast<std::size_t>(stated));
    // Without an "actual size" to report, anything but exactly `stated` bytes is a
    // failure: a directory that states too little or too much is not believed.
    const libdeflate_result result = libdeflate_deflate_decompress(inflater, compressed.data(), compressed.size(),
                                                                   whole_.data(), whole_.size(), nullptr);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS || libdeflate_crc32(0, whole_.data(), whole_.size()) != crc) {
        // Swapping with an empty string also releases the buffer, which clear() would normally
        // keep.
        std::string().swap(whole_);
        return false;
    }
    readsWhole_ = true;
    return true;
}

std::size_t Entry::read(char* buffer, std::size_t n) {
    if (readsWhole_) {
        // Once everything is handed out this is 0, which is the end-of-entry signal.
        const std::size_t take = std::min(n, whole_.size() - wholeAt_);
        std::memcpy(buffer, whole_.data() + wholeAt_, take);
        wholeAt_ += take;
        return take;
    }
    // One byte past the limit tells an entry of exactly the limit from a larger one.
    const std::uint64_t room = limit_ + 1 - total_;
    const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(n, room));
    const zip_int64_t got = zip_fread(file_, buffer, want);
    if (got < 0) {
        const std::string text = ZipErrorText(zip_file_get_error(file_));
        archive_.fail("the entry " + name_ + " is damaged (" + text + ")");
    }
    total_ += static_cast<std::uint64_t>(got);
    // With a limit of 100 the first call may ask for 101 bytes: an entry of 100 ends normally, one
    // of 101 brings the total to 101 and throws. The tests below find which bound was hit: the
    // absolute one, then the ratio, else the caller's maxBytes.
    if (total_ > limit_) {
        if (limit_ == kMaxEntryBytes)
            archive_.fail("the entry " + name_ + " inflates beyond " + std::to_string(kMaxEntryBytes >> 20) + " MB");
        if (total_ > kRatioFreeBytes && total_ > compressed_ * kMaxRatio)
            archive_.fail("the entry " + name_ + " inflates more than " + std::to_string(kMaxRatio) +
                          " times its compressed size (a zip bomb)");
        archive_.fail("the entry " + name_ + " is larger than " + std::to_string(limit_) + " bytes");
    }
    return static_cast<std::size_t>(got);
}

ReadAhead::ReadAhead(Entry& entry) : entry_(entry) {
    // The blocks get their full size before the thread starts, since the helper writes straight
    // into them.
    for (auto& block : blocks_) block.bytes.resize(kBlock);
    // From here the helper makes the calls to entry_.read; a call from another thread would race
    // on the entry's position and totals.
    helper_ = std::thread([this] { inflate(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the helper cannot miss it between testing its condition and going
        // to sleep. A block already being filled is finished first, so the join may wait that
        // long.
        stop_ = true;
    }
    changed_.notify_all();
    helper_.join();
}

void ReadAhead::inflate() {
    try {
        while (true) {
            std::size_t slot;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The counters only grow, and their difference is the number of filled blocks.
                // With 6 produced and 2 consumed all four are full and the helper waits; at 3
                // consumed it fills slot 6 % 4 = 2.
                changed_.wait(lock, [this] { return stop_ || produced_ - consumed_ < kBlocks; });
                if (stop_) return;
                slot = produced_ % kBlocks;
            }
            // Only this thread touches a free block.
            Block& block = blocks_[slot];
            block.size = 0;
            // Entry::read may return less than asked, so the block is topped up until it is full
            // or the entry ends. Only the end leaves it short.
            while (block.size < kBlock) {
                const std::size_t n = entry_.read(block.bytes.data() + block.size, kBlock - block.size);
                if (n == 0) break;
                block.size += n;
            }
            // An entry of exactly 1 MiB fills one block, and the end is noticed on the next, which
            // is published with size 0.
            const bool last = block.size < kBlock;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Count and end flag change under one lock, so the reader never sees the last
                // block without knowing it is the last.
                ++produced_;
                done_ = last;
            }
            changed_.notify_all();
            if (last) return;
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An exception leaving a thread function would terminate the program, so it is stored
            // for the reader. The block in progress is not counted in produced_, so its bytes are
            // not delivered.
            failure_ = std::current_exception();
            done_ = true;
        }
        changed_.notify_all();
    }
}

std::size_t ReadAhead::read(char* buffer, std::size_t n) {
    std::size_t copied = 0;
    while (copied < n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return produced_ > consumed_ || done_; });
        // The wait ended without a filled block, so done_ must be set.
        if (produced_ == consumed_) {  // nothing more will come
            // Bytes already copied in this call are returned first; the next call finds nothing
            // copied and throws.
            if (failure_ && copied == 0) std::rethrow_exception(failure_);
            break;
        }
        Block& block = blocks_[consumed_ % kBlocks];
        // Copying without the lock lets the helper publish further blocks meanwhile.
        lock.unlock();
        // The helper leaves a filled block alone until it is handed back.
        const std::size_t take = std::min(n - copied, block.size - offset_);
        std::memcpy(buffer + copied, block.bytes.data() + offset_, take);
        copied += take;
        offset_ += take;
        // A block goes back only when drained, and offset_ keeps the place between calls. An empty
        // last block is drained at once, and the next pass ends the loop.
        if (offset_ == block.size) {
            offset_ = 0;
            {
                std::lock_guard<std::mutex> relock(mutex_);
                ++consumed_;
            }
            // Wakes a helper that was waiting for a free block.
            changed_.notify_all();
        }
    }
    return copied;
}

}  // namespace sheet::zip
