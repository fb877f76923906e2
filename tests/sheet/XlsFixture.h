#pragma once
// A small writer of .xls files for tests: BIFF5/BIFF8 records put together byte by
// byte, and an OLE2 compound file around them (version 3 with 512-byte sectors or
// version 4 with 4096-byte sectors; streams under 4096 bytes in the mini stream,
// as the format requires). The layout is returned with the bytes so that a test
// can damage a chosen FAT or mini FAT entry.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xlsfixture {

inline std::string U8(unsigned v) { return std::string(1, static_cast<char>(v & 0xFF)); }
inline std::string U16(unsigned v) { return U8(v) + U8(v >> 8); }
inline std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
inline std::string F64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    return U32(static_cast<std::uint32_t>(bits)) + U32(static_cast<std::uint32_t>(bits >> 32));
}
inline std::string Utf16Le(std::u16string_view s) {
    std::string out;
    for (const char16_t c : s) out += U16(c);
    return out;
}

inline std::string Record(unsigned id, std::string_view data) {
    return U16(id) + U16(static_cast<unsigned>(data.size())) + std::string(data);
}

// Record types.
enum : unsigned {
    kBof = 0x0809,
    kEof = 0x000A,
    kFilePass = 0x002F,
    kCodePage = 0x0042,
    kDate1904 = 0x0022,
    kWindow1 = 0x003D,
    kBoundSheet = 0x0085,
    kFormat = 0x041E,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kLabelSst = 0x00FD,
    kLabel = 0x0204,
    kRString = 0x00D6,
    kNumber = 0x0203,
    kRk = 0x027E,
    kMulRk = 0x00BD,
    kBoolErr = 0x0205,
    kFormula = 0x0006,
    kString = 0x0207,
    kBlank = 0x0201,
    kMulBlank = 0x00BE,
    kShrFmla = 0x04BC,
    kDimensions = 0x0200
};

// BIFF8 strings: 2-byte count, option byte, characters.
inline std::string Compressed(std::string_view latin1) {
    return U16(static_cast<unsigned>(latin1.size())) + U8(0) + std::string(latin1);
}
inline std::string Wide(std::u16string_view s) { return U16(static_cast<unsigned>(s.size())) + U8(1) + Utf16Le(s); }

// Cell records.
inline std::string Cell(unsigned row, unsigned col, unsigned xf) { return U16(row) + U16(col) + U16(xf); }
inline std::string Number(unsigned row, unsigned col, double v, unsigned xf = 0) {
    return Record(kNumber, Cell(row, col, xf) + F64(v));
}
inline std::string Rk(unsigned row, unsigned col, std::uint32_t rk, unsigned xf = 0) {
    return Record(kRk, Cell(row, col, xf) + U32(rk));
}
inline std::uint32_t RkInt(std::int32_t v) { return (static_cast<std::uint32_t>(v) << 2) | 2; }
inline std::uint32_t RkInt100(std::int32_t v) { return RkInt(v) | 1; }
// A double whose low 34 bits are zero, kept in the top 30 bits.
inline std::uint32_t RkDouble(double v, bool x100 = false) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    if (bits & 0x3FFFFFFFFull) throw std::logic_error("not an RK double");
    return static_cast<std::uint32_t>(bits >> 32) | (x100 ? 1u : 0u);
}
inline std::string MulRk(unsigned row, unsigned col, const std::vector<std::uint32_t>& rks, unsigned xf = 0) {
    std::string d = U16(row) + U16(col);
    for (const std::uint32_t rk : rks) d += U16(xf) + U32(rk);
    return Record(kMulRk, d + U16(col + static_cast<unsigned>(rks.size()) - 1));
}
inline std::string LabelSst(unsigned row, unsigned col, std::uint32_t index, unsigned xf = 0) {
    return Record(kLabelSst, Cell(row, col, xf) + U32(index));
}
inline std::string Label8(unsigned row, unsigned col, std::u16string_view s) {
    return Record(kLabel, Cell(row, col, 0) + Wide(s));
}
// BIFF5: 2-byte byte count, then the 8-bit text.
inline std::string Label5(unsigned row, unsigned col, std::string_view bytes) {
    return Record(kLabel, Cell(row, col, 0) + U16(static_cast<unsigned>(bytes.size())) + std::string(bytes));
}
inline std::string Blank(unsigned row, unsigned col, unsigned xf = 0) { return Record(kBlank, Cell(row, col, xf)); }
inline std::string MulBlank(unsigned row, unsigned col, unsigned count, unsigned xf = 0) {
    std::string d = U16(row) + U16(col);
    for (unsigned i = 0; i < count; ++i) d += U16(xf);
    return Record(kMulBlank, d + U16(col + count - 1));
}
inline std::string BoolErr(unsigned row, unsigned col, unsigned value, bool isError) {
    return Record(kBoolErr, Cell(row, col, 0) + U8(value) + U8(isError ? 1 : 0));
}
// FORMULA with a cached result of 8 bytes; the expression is a single constant
// token (ptgInt 0), which a reader of cached results never looks at.
inline std::string FormulaRaw(unsigned row, unsigned col, const std::string& result, unsigned xf = 0) {
    const std::string expression = U8(0x1E) + U16(0);
    return Record(kFormula, Cell(row, col, xf) + result + U16(0) + U32(0) +
                                U16(static_cast<unsigned>(expression.size())) + expression);
}
inline std::string FormulaNumber(unsigned row, unsigned col, double v, unsigned xf = 0) {
    return FormulaRaw(row, col, F64(v), xf);
}
inline std::string TypedResult(unsigned type, unsigned value = 0) {
    return U8(type) + U8(0) + U8(value) + U8(0) + U16(0) + U16(0xFFFF);
}
inline std::string FormulaString(unsigned row, unsigned col) { return FormulaRaw(row, col, TypedResult(0)); }
inline std::string FormulaBool(unsigned row, unsigned col, bool v) {
    return FormulaRaw(row, col, TypedResult(1, v ? 1 : 0));
}
inline std::string FormulaError(unsigned row, unsigned col, unsigned code = 0x07) {
    return FormulaRaw(row, col, TypedResult(2, code));
}
inline std::string FormulaEmpty(unsigned row, unsigned col) { return FormulaRaw(row, col, TypedResult(3)); }
inline std::string String8(std::u16string_view s) { return Record(kString, Wide(s)); }
inline std::string String5(std::string_view bytes) {
    return Record(kString, U16(static_cast<unsigned>(bytes.size())) + std::string(bytes));
}

// Workbook globals records.
inline std::string CodePage(unsigned cp) { return Record(kCodePage, U16(cp)); }
inline std::string Date1904() { return Record(kDate1904, U16(1)); }
inline std::string Window1(unsigned activeTab) {
    return Record(kWindow1, U16(0) + U16(0) + U16(0x4000) + U16(0x2000) + U16(0x38) + U16(activeTab) + U16(0) + U16(1) +
                                U16(600));
}
inline std::string FilePass() {
    // RC4 encryption header (its content does not matter to a reader that refuses it).
    return Record(kFilePass, U16(1) + U16(1) + U16(1) + std::string(48, '\x5A'));
}
inline std::string Format8(unsigned id, std::u16string_view code) { return Record(kFormat, U16(id) + Wide(code)); }
inline std::string Format5(unsigned id, std::string_view code) {
    return Record(kFormat, U16(id) + U8(static_cast<unsigned>(code.size())) + std::string(code));
}
// A cell XF record (BIFF8 size: locked, parent style 0, its number format used).
inline std::string Xf(unsigned format) {
    return Record(kXf,
                  U16(0) + U16(format) + U16(0x0001) + U16(0x0020) + U16(0) + U8(0x04 << 2) + std::string(9, '\0'));
}
// An SST whose first part goes into the SST record and every further part into a
// CONTINUE record, exactly as given (the caller writes option bytes where the
// characters of a string carry on into a CONTINUE record).
inline std::string Sst(std::uint32_t unique, const std::vector<std::string>& parts) {
    std::string out = Record(kSst, U32(unique) + U32(unique) + parts.at(0));
    for (std::size_t i = 1; i < parts.size(); ++i) out += Record(kContinue, parts[i]);
    return out;
}

struct Sheet {
    std::string name = "Sheet1";  // BIFF8: Latin-1; BIFF5: bytes of the code page
    std::string records;          // the sheet's cell records
    unsigned kind = 0;            // BOUNDSHEET kind: 0 worksheet, 2 chart, 6 module
    unsigned visibility = 0;      // 0 visible, 1 hidden
    std::u16string wideName{};    // BIFF8: when not empty, the name as two-byte characters instead
};

struct Book {
    int biff = 8;
    std::string globals;  // records after the globals BOF (CODEPAGE, WINDOW1, FORMAT, XF, SST...)
    std::vector<Sheet> sheets{Sheet{}};

    std::string Bof(unsigned kind) const {
        if (biff == 8)
            return Record(kBof,
                          U16(0x0600) + U16(kind) + U16(0x0DBB) + U16(0x07CC) + U32(0x000100C1) + U32(0x00000406));
        return Record(kBof, U16(0x0500) + U16(kind) + U16(0x0DBB) + U16(0x07CC));
    }

    std::string BoundSheet(std::uint32_t position, const Sheet& s) const {
        std::string d = U32(position) + U8(s.visibility) + U8(s.kind);
        if (biff == 8 && !s.wideName.empty())
            return Record(kBoundSheet, d + U8(static_cast<unsigned>(s.wideName.size())) + U8(1) + Utf16Le(s.wideName));
        d += U8(static_cast<unsigned>(s.name.size()));
        if (biff == 8) d += U8(0);
        return Record(kBoundSheet, d + s.name);
    }

    // The workbook stream: globals, then each sheet's substream.
    std::string Stream() const {
        std::vector<std::string> bodies;
        // A worksheet's substream starts with its DIMENSIONS record, which BIFF
        // requires (LibreOffice loses the first cell without one); the empty range
        // written here is what readers must not trust anyway.
        const std::string dimensions = biff == 8 ? Record(kDimensions, U32(0) + U32(0) + U16(0) + U16(0) + U16(0))
                                                 : Record(kDimensions, U16(0) + U16(0) + U16(0) + U16(0) + U16(0));
        for (const Sheet& s : sheets)
            bodies.push_back(Bof(s.kind == 2 ? 0x0020 : 0x0010) + (s.kind == 2 ? "" : dimensions) + s.records +
                             Record(kEof, ""));
        std::size_t globalsSize = Bof(0x0005).size() + globals.size() + Record(kEof, "").size();
        for (const Sheet& s : sheets) globalsSize += BoundSheet(0, s).size();
        std::string out = Bof(0x0005) + globals;
        std::size_t position = globalsSize;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            out += BoundSheet(static_cast<std::uint32_t>(position), sheets[i]);
            position += bodies[i].size();
        }
        out += Record(kEof, "");
        for (const std::string& b : bodies) out += b;
        return out;
    }
};

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;

struct Stream {
    std::string name;
    std::string data;
};

struct Ole2File {
    std::string bytes;
    std::uint32_t sectorSize = 512;
    std::vector<std::uint32_t> streamStart;  // first sector (mini sector for small streams)
    std::vector<bool> streamInMini;
    std::uint32_t directoryStart = 0;
    std::uint32_t miniFatStart = kEndOfChain;
    std::vector<std::uint32_t> fatSectors;

    std::size_t SectorOffset(std::uint32_t id) const { return (std::size_t{id} + 1) * sectorSize; }
    void Put32(std::size_t at, std::uint32_t v) {
        const std::string b = U32(v);
        bytes.replace(at, 4, b);
    }
    void SetFat(std::uint32_t sector, std::uint32_t next) {
        const std::uint32_t per = sectorSize / 4;
        Put32(SectorOffset(fatSectors.at(sector / per)) + std::size_t{4} * (sector % per), next);
    }
    void SetMiniFat(std::uint32_t miniSector, std::uint32_t next) {
        // The mini FAT of a fixture fits one sector.
        Put32(SectorOffset(miniFatStart) + std::size_t{4} * miniSector, next);
    }
    // Byte offset of directory entry i (the directory of a fixture is contiguous).
    std::size_t EntryOffset(std::uint32_t i) const { return SectorOffset(directoryStart) + 128 * std::size_t{i}; }
};

// A compound file holding the streams in its root storage.
inline Ole2File MakeOle2(const std::vector<Stream>& streams, unsigned sectorShift = 9) {
    const std::uint32_t S = 1u << sectorShift;
    const std::uint32_t per = S / 4;
    Ole2File f;
    f.sectorSize = S;
    std::vector<std::uint32_t> fat;
    std::string body;  // sectors from 0
    auto allocate = [&](const std::string& data) {
        const auto first = static_cast<std::uint32_t>(body.size() / S);
        const std::size_t n = (data.size() + S - 1) / S;
        for (std::size_t i = 0; i < n; ++i)
            fat.push_back(i + 1 < n ? first + static_cast<std::uint32_t>(i) + 1 : kEndOfChain);
        body += data;
        body.resize(body.size() + (S - data.size() % S) % S, '\0');
        return n == 0 ? kEndOfChain : first;
    };

    // Small streams go to the mini stream in 64-byte mini sectors.
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    for (const Stream& s : streams) {
        const bool small = s.data.size() < 4096;
        f.streamInMini.push_back(small);
        if (small) {
            const auto first = static_cast<std::uint32_t>(mini.size() / 64);
            const std::size_t n = (s.data.size() + 63) / 64;
            for (std::size_t i = 0; i < n; ++i)
                miniFat.push_back(i + 1 < n ? first + static_cast<std::uint32_t>(i) + 1 : kEndOfChain);
            mini += s.data;
            mini.resize(mini.size() + (64 - s.data.size() % 64) % 64, '\0');
            f.streamStart.push_back(n == 0 ? kEndOfChain : first);
        } else {
            f.streamStart.push_back(allocate(s.data));
        }
    }
    const std::uint32_t miniStart = mini.empty() ? kEndOfChain : allocate(mini);
    if (!miniFat.empty()) {
        std::string table;
        for (const std::uint32_t v : miniFat) table += U32(v);
        while (table.size() % S) table += U32(kFreeSector);
        f.miniFatStart = allocate(table);
    }
    const auto miniFatSectors = static_cast<std::uint32_t>(((miniFat.size() * 4) + S - 1) / S);

    // Directory: the root, then one entry per stream, chained as right siblings.
    auto entry = [](std::u16string_view name, unsigned type, std::uint32_t right, std::uint32_t child,
                    std::uint32_t start, std::uint64_t size) {
        std::string e = Utf16Le(name);
        e.resize(64, '\0');
        e += U16(static_cast<unsigned>((name.size() + 1) * 2)) + U8(type) + U8(1) + U32(0xFFFFFFFF) + U32(right) +
             U32(child) + std::string(16, '\0') + U32(0) + std::string(16, '\0') + U32(start) +
             U32(static_cast<std::uint32_t>(size)) + U32(static_cast<std::uint32_t>(size >> 32));
        return e;
    };
    std::string dir = entry(u"Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, miniStart, mini.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::u16string name(streams[i].name.begin(), streams[i].name.end());
        dir += entry(name, 2, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : 0xFFFFFFFF, 0xFFFFFFFF,
                     f.streamStart[i], streams[i].data.size());
    }
    while (dir.size() % S) dir += entry(u"", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0);
    f.directoryStart = allocate(dir);
    const auto directorySectors = static_cast<std::uint32_t>(dir.size() / S);

    // The FAT covers every sector, its own and the DIFAT's too. The header lists
    // 109 FAT sectors; a DIFAT sector lists per - 1 more and the next DIFAT sector.
    std::uint32_t fatCount = 1, difatCount = 0;
    for (;;) {
        const std::size_t total = fat.size() + fatCount + difatCount;
        const auto needFat = static_cast<std::uint32_t>((total + per - 1) / per);
        const std::uint32_t needDifat = needFat > 109 ? (needFat - 109 + per - 2) / (per - 1) : 0;
        if (needFat <= fatCount && needDifat <= difatCount) break;
        fatCount = std::max(fatCount, needFat);
        difatCount = std::max(difatCount, needDifat);
    }
    const auto firstFat = static_cast<std::uint32_t>(body.size() / S);
    for (std::uint32_t i = 0; i < fatCount; ++i) f.fatSectors.push_back(firstFat + i);
    const std::uint32_t firstDifat = firstFat + fatCount;
    for (std::uint32_t i = 0; i < fatCount; ++i) fat.push_back(kFatSector);
    for (std::uint32_t i = 0; i < difatCount; ++i) fat.push_back(0xFFFFFFFC);  // DIFSECT
    std::string table;
    for (const std::uint32_t v : fat) table += U32(v);
    table.resize(std::size_t{fatCount} * S, '\xFF');
    body += table;
    for (std::uint32_t k = 0; k < difatCount; ++k) {
        std::string sector;
        for (std::uint32_t j = 0; j + 1 < per; ++j) {
            const std::size_t i = 109 + std::size_t{k} * (per - 1) + j;
            sector += U32(i < fatCount ? f.fatSectors[i] : kFreeSector);
        }
        sector += U32(k + 1 < difatCount ? firstDifat + k + 1 : kEndOfChain);
        body += sector;
    }

    std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0') + U16(0x3E) +
                         U16(sectorShift == 12 ? 4 : 3) + U16(0xFFFE) + U16(sectorShift) + U16(6) +
                         std::string(6, '\0') + U32(sectorShift == 12 ? directorySectors : 0) + U32(fatCount) +
                         U32(f.directoryStart) + U32(0) + U32(4096) + U32(f.miniFatStart) + U32(miniFatSectors) +
                         U32(difatCount ? firstDifat : kEndOfChain) + U32(difatCount);
    for (std::uint32_t i = 0; i < 109; ++i) header += U32(i < fatCount ? f.fatSectors[i] : kFreeSector);
    header.resize(S, '\0');
    f.bytes = header + body;
    return f;
}

// The usual case: one workbook stream ("Workbook" for BIFF8, "Book" for BIFF5).
inline std::string Xls(const Book& book, unsigned sectorShift = 9) {
    return MakeOle2({{book.biff == 8 ? "Workbook" : "Book", book.Stream()}}, sectorShift).bytes;
}

}  // namespace xlsfixture
