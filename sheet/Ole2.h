#pragma once
// Reading the OLE2 compound file container that holds the streams of an .xls
// workbook: the header, the FAT with its DIFAT extension, the directory, the mini
// FAT and the mini stream. The whole file is in memory; a stream is copied out of
// its sectors on request, or given as the
// pieces of the file's bytes that hold it.
//
// Every sector chain (DIFAT, FAT chains, mini FAT chains) and the directory tree are
// walked with a check that no sector or entry is visited twice and that every
// sector number lies inside the file, so a damaged or hostile file fails with
// core::Error (kind sheet::kSheetError) instead of looping, and no allocation
// grows beyond the size of the file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheet::ole2 {

// True when the bytes start with the compound file signature D0 CF 11 E0 A1 B1 1A E1.
bool HasSignature(std::string_view bytes);

class CompoundFile {
public:
    // Reads the header, the FAT and the directory of `bytes`, which must outlive
    // the object. Throws core::Error when the bytes are not a compound file or
    // its structure is damaged.
    explicit CompoundFile(std::string_view bytes);

    // Whether the root storage holds a stream of that name (ASCII, letter case ignored).
    bool HasStream(std::string_view name) const;
    // The contents of the root storage's stream of that name. Throws core::Error
    // when there is none or its sectors are damaged.
    std::string ReadStream(std::string_view name) const;
    // The stream's bytes as they lie in the file, without a copy: in order, the runs
    // of its sectors that follow one another in the file (a stream written in one
    // run is one piece). A stream small enough for the mini stream is copied into
    // `buffer` and is its one piece. The views live as long as the file's bytes and
    // `buffer`. Throws core::Error when there is no such stream or its sectors are
    // damaged.
    std::vector<std::string_view> StreamPieces(std::string_view name, std::string& buffer) const;

private:
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        std::uint32_t left = 0, right = 0, child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    std::string_view Sector(std::uint32_t id) const;
    // The sector numbers of the chain from `start` through `table`; every number
    // must be below `limit` and appear once. `need` > 0 stops after that many.
    std::vector<std::uint32_t> Chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::uint32_t limit,
                                     std::size_t need, const char* what) const;
    std::string ReadRegular(std::uint32_t start, std::uint64_t size, const char* what) const;
    void ReadFat();
    void ReadDirectory();
    const Entry* Find(std::string_view name) const;

    std::string_view bytes_;
    std::uint32_t sectorSize_ = 512;
    std::uint32_t sectorCount_ = 0;  // sectors present in the file (the last may be short)
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> rootChildren_;  // entries reachable from the root's tree
};

}  // namespace sheet::ole2
