// The OLE2 compound file container, read from memory. Layout of the file:
//   header (512 bytes; the first sector, 4096 bytes, for version 4 files)
//   sector n at byte (n + 1) * sector size
//   FAT: one 32-bit "next sector" entry per sector; the FAT's own sectors are
//     listed by the header (109 of them) and then by the DIFAT sector chain
//   directory: 128-byte entries in a FAT chain; entry 0 is the root storage,
//     whose children form a red-black tree through left/right sibling numbers
//   streams below the mini stream cutoff (4096 bytes) live in 64-byte mini
//     sectors inside the mini stream (the root entry's data), chained by the mini FAT
#include "sheet/Ole2.h"

#include <algorithm>
#include <cstring>

#include "core/Error.h"
#include "sheet/LittleEndian.h"
#include "sheet/SheetBuilder.h"

namespace sheet::ole2 {
namespace {

// Turns the bytes of a compound file held in memory into the contents of the streams named in its
// root storage. The constructor checks the header and fixes the sector size and count, then loads
// the FAT, and through the FAT the directory; everything after that only reads this state. A
// lookup by name yields a directory entry, whose size against miniCutoff_ decides between regular
// sectors and the mini stream. Sector chains other than the DIFAT go through Chain, which rejects
// loops and out-of-range numbers, while its callers check that a chain is long enough for the size
// the directory gives. Structural damage ends in a core::Error.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The text passed in continues the phrase "the OLE2 container's", so it has to start with a noun,
// such as "header is cut short".
[[noreturn]] void Damaged(const std::string& what) {
    throw core::Error(kSheetError, "damaged xls file: the OLE2 container's " + what);
}

using le::U16;
using le::U32;
using le::U64;

// Compares UTF-16 units with bytes one to one, so the lengths must agree and only the letters a to
// z are folded.
bool SameNameIgnoringCase(std::u16string_view entry, std::string_view name) {
    if (entry.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t a = entry[i];
        char b = name[i];
        if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        // Without the cast, a byte above 0x7F would be negative where char is signed and could not
        // equal its code unit.
        if (a != static_cast<unsigned char>(b)) return false;
    }
    return true;
}

}  // namespace

bool HasSignature(std::string_view bytes) {
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

CompoundFile::CompoundFile(std::string_view bytes) : bytes_(bytes) {
    // Tested before the length, so a file of another kind is reported as not an xls file and not
    // as a damaged one.
    if (!HasSignature(bytes))
        throw core::Error(kSheetError, "not an xls file: the OLE2 compound file signature is missing");
    // The fixed header offsets read from here on all lie within these 512 bytes; the last header
    // DIFAT entry ends at 76 + 4 * 108 + 4 = 512.
    if (bytes.size() < 512) Damaged("header is cut short (the file has " + std::to_string(bytes.size()) + " bytes)");
    if (U16(bytes, 28) != 0xFFFE) Damaged("header has no valid byte order mark");
    const std::uint16_t sectorShift = U16(bytes, 30);
    if (sectorShift != 9 && sectorShift != 12)
        Damaged("header gives an unsupported sector size (2^" + std::to_string(sectorShift) + ")");
    // The mini sector size is the constant 64 (2^6) in the rest of the code, so no other value can
    // be accepted.
    if (U16(bytes, 32) != 6)
        Damaged("header gives an unsupported mini sector size (2^" + std::to_string(U16(bytes, 32)) + ")");
    sectorSize_ = 1u << sectorShift;
    // Rounds up so that a short last sector counts. With 512-byte sectors, 1300 bytes give (1300 -
    // 512 + 511) / 512 = 2: sector 0 is whole and sector 1 has 276 bytes.
    const std::uint64_t count =
        bytes.size() > sectorSize_ ? (bytes.size() - sectorSize_ + sectorSize_ - 1) / sectorSize_ : 0;
    sectorCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxRegularSector + std::uint64_t{1}));
    miniCutoff_ = U32(bytes, 56);
    // A cutoff of 0 would send every stream, however small, to the regular sectors. StreamPieces
    // also relies on a cutoff above 0.
    if (miniCutoff_ == 0) miniCutoff_ = 4096;

    // The order matters: ReadFat needs the sector size and count set above, and ReadDirectory
    // follows its chain through the finished fat_.
    ReadFat();
    ReadDirectory();
}

std::string_view CompoundFile::Sector(std::uint32_t id) const {
    // Computed in 64 bits, since id + 1 or the product could wrap in 32. Sector 3 of 512 bytes
    // starts at 4 * 512 = 2048.
    const std::uint64_t offset = (static_cast<std::uint64_t>(id) + 1) * sectorSize_;
    if (offset >= bytes_.size()) return {};
    // substr stops at the end of the file, so the last sector may come back shorter than
    // sectorSize_; callers must go by the view's size.
    return bytes_.substr(static_cast<std::size_t>(offset), sectorSize_);
}

std::vector<std::uint32_t> CompoundFile::Chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                               std::uint32_t limit, std::size_t need, const char* what) const {
    std::vector<std::uint32_t> chain;
    // Bounded by the table as well as the limit, so the one test against seen.size() also keeps
    // table[id] in range.
    std::vector<bool> seen(std::min<std::size_t>(limit, table.size()), false);
    std::uint32_t id = start;
    // With need at 0 the chain must run to its end mark. Otherwise it stops at need sectors
    // without checking the link after them, and may return fewer if the end mark comes first; the
    // caller has to compare.
    while (id != kEndOfChain && (need == 0 || chain.size() < need)) {
        // A free-sector mark is caught here too: 0xFFFFFFFF is not an end of chain, and it is
        // beyond any table.
        if (id >= seen.size())
            Damaged(std::string(what) + " points to a sector outside the file (" + std::to_string(id) + ")");
        if (seen[id]) Damaged(std::string(what) + " loops (sector " + std::to_string(id) + " is reached twice)");
        seen[id] = true;
        chain.push_back(id);
        id = table[id];
    }
    return chain;
}

void CompoundFile::ReadFat() {
    const std::uint32_t fatSectors = U32(bytes_, 44);
    // Checked before the reserve below, so a false count in the header cannot ask for more memory
    // than the file justifies.
    if (fatSectors > sectorCount_)
        Damaged("header lists " + std::to_string(fatSectors) + " FAT sectors, more than the file holds");

    std::vector<std::uint32_t> list;
    list.reserve(fatSectors);
    for (std::size_t i = 0; i < kHeaderDifatEntries && list.size() < fatSectors; ++i)
        list.push_back(U32(bytes_, 76 + 4 * i));

    // The DIFAT chain lists the FAT sectors beyond the header's 109; the last entry
    // of each DIFAT sector is the number of the next one.
    const std::size_t perSector = sectorSize_ / 4 - 1;
    std::vector<bool> seen(sectorCount_, false);
    std::uint32_t id = U32(bytes_, 68);
    // Not entered when the header's entries suffice, and then the DIFAT start is not looked at.
    // With 120 FAT sectors, 109 come from the header and 11 from the first DIFAT sector.
    while (list.size() < fatSectors) {
        if (id == kEndOfChain || id == kFreeSector) Damaged("DIFAT ends before every FAT sector is listed");
        if (id >= sectorCount_) Damaged("DIFAT points to a sector outside the file (" + std::to_string(id) + ")");
        if (seen[id]) Damaged("DIFAT chain loops (sector " + std::to_string(id) + " is reached twice)");
        seen[id] = true;
        const std::string_view sector = Sector(id);
        if (sector.size() < sectorSize_) Damaged("DIFAT sector is cut short");
        for (std::size_t k = 0; k < perSector && list.size() < fatSectors; ++k) list.push_back(U32(sector, 4 * k));
        id = U32(sector, 4 * perSector);
    }

    const std::size_t perFatSector = sectorSize_ / 4;
    // Entries that a short FAT sector does not supply stay free, so a chain that runs into one
    // fails in Chain.
    fat_.assign(list.size() * perFatSector, kFreeSector);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] >= sectorCount_)
            Damaged("FAT sector " + std::to_string(i) + " lies outside the file (" + std::to_string(list[i]) + ")");
        const std::string_view sector = Sector(list[i]);
        // The position in list fixes which sectors a FAT sector describes. With 128 entries each,
        // the link of sector 300 is entry 44 of list[2], as 2 * 128 + 44 = 300.
        for (std::size_t k = 0; k + 4 <= sector.size(); k += 4) fat_[i * perFatSector + k / 4] = U32(sector, k);
    }
}

void CompoundFile::ReadDirectory() {
    const std::vector<std::uint32_t> chain = Chain(U32(bytes_, 48), fat_, sectorCount_, 0, "directory chain");
    const std::uint16_t major = U16(bytes_, 26);
    for (const std::uint32_t id : chain) {
        const std::string_view sector = Sector(id);
        for (std::size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize) {
            const std::string_view raw = sector.substr(at, kEntrySize);
            Entry e;
            // The length is in bytes and is capped at the 64-byte name field, so a wrong value
            // cannot run into the fields behind it.
            const std::size_t nameBytes = std::min<std::size_t>(U16(raw, 64), 64);
            for (std::size_t k = 0; k + 2 <= nameBytes; k += 2) {
                const char16_t c = static_cast<char16_t>(U16(raw, k));
                if (c == 0) break;
                e.name.push_back(c);
            }
            e.type = static_cast<std::uint8_t>(raw[66]);
            e.left = U32(raw, 68);
            e.right = U32(raw, 72);
            e.child = U32(raw, 76);
            e.start = U32(raw, 116);
            // Version 3 files keep only 32 bits of size; writers leave junk in the rest.
            e.size = major >= 4 ? U64(raw, 120) : U32(raw, 120);
            // Unused slots are kept as well, because sibling and child numbers are indexes into
            // the directory as stored.
            entries_.push_back(std::move(e));
        }
    }
    // Later code takes entries_[0] as the root without asking again, ReadStream among them.
    if (entries_.empty() || entries_[0].type != 5) Damaged("directory has no root entry");

    // The root's children, found by walking the sibling tree from its child entry.
    std::vector<bool> seen(entries_.size(), false);
    std::vector<std::uint32_t> pending{entries_[0].child};
    // Marks the root as visited, so a sibling link back to it counts as a loop.
    seen[0] = true;
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (id == kNoStream) continue;
        if (id >= entries_.size())
            Damaged("directory refers to entry " + std::to_string(id) + " of " + std::to_string(entries_.size()));
        if (seen[id]) Damaged("directory tree loops (entry " + std::to_string(id) + " is reached twice)");
        seen[id] = true;
        rootChildren_.push_back(id);
        // Only siblings are followed, not the entry's own child, so streams inside nested storages
        // are not found by name.
        pending.push_back(entries_[id].left);
        pending.push_back(entries_[id].right);
    }
}

std::string CompoundFile::ReadRegular(std::uint32_t start, std::uint64_t size, const char* what) const {
    // Comes before the rounding and the reserve: a huge size could overflow the first and exhaust
    // memory in the second.
    if (size > static_cast<std::uint64_t>(sectorCount_) * sectorSize_)
        Damaged(std::string(what) + " is larger than the file");
    const std::size_t need = static_cast<std::size_t>((size + sectorSize_ - 1) / sectorSize_);
    // Must return here, since a need of 0 would tell Chain to follow the whole chain.
    if (need == 0) return {};
    const std::vector<std::uint32_t> chain = Chain(start, fat_, sectorCount_, need, what);
    if (chain.size() < need) Damaged(std::string(what) + " ends before its size is reached");
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    // Whole sectors are appended and the surplus is cut afterwards: 1000 bytes take 2 sectors of
    // 512, and 1024 is trimmed to 1000.
    for (const std::uint32_t id : chain) out.append(Sector(id));
    // The file's last sector may be cut short; what is there is kept.
    if (out.size() > size) out.resize(static_cast<std::size_t>(size));
    return out;
}

// Type 2 leaves out storages that bear the same name. The pointer refers into entries_, which does
// not change after construction.
const CompoundFile::Entry* CompoundFile::Find(std::string_view name) const {
    for (const std::uint32_t id : rootChildren_)
        if (entries_[id].type == 2 && SameNameIgnoringCase(entries_[id].name, name)) return &entries_[id];
    return nullptr;
}

bool CompoundFile::HasStream(std::string_view name) const { return Find(name) != nullptr; }

std::vector<std::string_view> CompoundFile::StreamPieces(std::string_view name, std::string& buffer) const {
    const Entry* e = Find(name);
    if (e == nullptr) throw core::Error(kSheetError, "the OLE2 container holds no stream named " + std::string(name));
    std::vector<std::string_view> pieces;
    if (e->size < miniCutoff_) {
        buffer = ReadStream(name);
        if (!buffer.empty()) pieces.emplace_back(buffer);
        return pieces;
    }
    if (e->size > static_cast<std::uint64_t>(sectorCount_) * sectorSize_)
        Damaged("stream chain is larger than the file");
    // Cannot be 0 here, because the size is at least the cutoff and the cutoff is above 0.
    const std::size_t need = static_cast<std::size_t>((e->size + sectorSize_ - 1) / sectorSize_);
    const std::vector<std::uint32_t> chain = Chain(e->start, fat_, sectorCount_, need, "stream chain");
    if (chain.size() < need) Damaged("stream chain ends before its size is reached");
    std::uint64_t left = e->size;
    for (const std::uint32_t id : chain) {
        // The file's last sector may be cut short; what is there is kept.
        std::string_view sector = Sector(id);
        if (sector.size() > left) sector = sector.substr(0, static_cast<std::size_t>(left));
        left -= sector.size();
        if (sector.empty()) continue;
        // Sectors that touch in memory are joined by extending the last view. A chain 5, 6, 9
        // gives two pieces, the first covering sectors 5 and 6.
        if (!pieces.empty() && pieces.back().data() + pieces.back().size() == sector.data())
            pieces.back() = std::string_view(pieces.back().data(), pieces.back().size() + sector.size());
        else
            pieces.push_back(sector);
    }
    return pieces;
}

std::string CompoundFile::ReadStream(std::string_view name) const {
    const Entry* e = Find(name);
    if (e == nullptr) throw core::Error(kSheetError, "the OLE2 container holds no stream named " + std::string(name));
    if (e->size >= miniCutoff_) return ReadRegular(e->start, e->size, "stream chain");

    // A small stream: its 64-byte mini sectors lie in the mini stream, chained by the
    // mini FAT, which itself is a FAT chain of regular sectors.
    const Entry& root = entries_[0];
    // The mini stream is itself an ordinary FAT chain, with its start and size in the root entry.
    const std::string mini = ReadRegular(root.start, root.size, "mini stream chain");
    const std::vector<std::uint32_t> fatChain = Chain(U32(bytes_, 60), fat_, sectorCount_, 0, "mini FAT chain");
    std::vector<std::uint32_t> miniFat;
    miniFat.reserve(fatChain.size() * (sectorSize_ / 4));
    for (const std::uint32_t id : fatChain) {
        const std::string_view sector = Sector(id);
        for (std::size_t k = 0; k + 4 <= sector.size(); k += 4) miniFat.push_back(U32(sector, k));
    }
    // Rounded up to count a partial last mini sector. As the limit for Chain, it keeps every
    // substr offset below within mini, where a larger one would throw std::out_of_range.
    const auto miniSectors = static_cast<std::uint32_t>((mini.size() + kMiniSectorSize - 1) / kMiniSectorSize);
    const std::size_t need = static_cast<std::size_t>((e->size + kMiniSectorSize - 1) / kMiniSectorSize);
    if (need == 0) return {};
    const std::vector<std::uint32_t> chain = Chain(e->start, miniFat, miniSectors, need, "mini stream sector chain");
    if (chain.size() < need) Damaged("mini stream sector chain ends before its size is reached");
    std::string out;
    out.reserve(static_cast<std::size_t>(e->size));
    // Mini sector 3 is bytes 192 to 255 of the mini stream; there is no header to skip, unlike in
    // Sector.
    for (const std::uint32_t id : chain)
        out.append(std::string_view(mini).substr(std::size_t{id} * kMiniSectorSize, kMiniSectorSize));
    if (out.size() > e->size) out.resize(static_cast<std::size_t>(e->size));
    return out;
}

}  // namespace sheet::ole2
