#pragma once
// What the import benches share: the 15-column sheet they import, the settings
// files of an embedded database, the prompts that answer for the user, and the
// process's memory figures.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/Cp950.h"
#include "core/Prompts.h"

namespace import_bench {

namespace fs = std::filesystem;

// Answers Yes (when `yes`), offers `fileName` to an open dialog, and says on
// standard error what a user would have read in an error box.
class SilentPrompts : public core::Prompts {
public:
    int errors = 0;
    bool yes = true;
    std::string fileName;
    std::optional<std::string> openFileName(const core::FileDialogOptions&) override {
        if (fileName.empty()) return std::nullopt;
        return fileName;
    }
    std::optional<std::string> saveFileName(const core::FileDialogOptions&) override { return std::nullopt; }
    void warning(const std::string&) override {}
    bool confirm(const std::string&) override { return yes; }
    Choice confirmOrCancel(const std::string&) override { return Choice::No; }
    void information(const std::string&) override {}
    void errorBox(const std::string& m) override {
        ++errors;
        std::fprintf(stderr, "error: %s\n", core::cp950::ToUtf8(m).c_str());
    }
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void stepProgress() override {}
    void setBusy(bool) override {}
};

// Codes, 13-digit barcodes, Chinese names, prices, 500 suppliers and 40
// categories that the database does not know, under the staging fields' names.
inline void WriteSheet(const fs::path& path, int rows) {
    std::ofstream out(path, std::ios::binary);
    out << "PROD_ID,PROD_BARCODE,PROD_NAME,PROD_SCALE,SALE_PRICE,PSALE_PRICE,VIP_PRICE,PROVIDER_ID,"
           "UNITNAME,FIRST_COST,PD_ITEMID,PUBLISHER,AUTHOR,RENDER,PROD_ID2\n";
    for (int r = 1; r <= rows; ++r) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "A%07d,4710%09d,原子筆 %d 號 藍色,12x%d cm,%d.5,%d,%d.9,P%03d,支,%d.25,C%02d,"
                      "文具出版社,王小明,李大同,B%07d\n",
                      r, r, r % 1000, r % 50, 100 + r % 900, 90 + r % 800, 80 + r % 700, r % 500, 50 + r % 400, r % 40,
                      r);
        out << line;
    }
}

inline void WriteSettings(const fs::path& dir, const fs::path& database) {
    std::ofstream(dir / "dbxconnections.ini")
        << "[Ledgra]\nDriverName=Interbase\nDatabase=" << database.string()
        << "\nUser_Name=SYSDBA\nPassword=x\nRoleName=RoleName\nServerCharSet=\nSQLDialect=3\nBlobSize=-1\n"
           "CommitRetain=False\nWaitOnLocks=True\nErrorResourceFile=\nLocaleCode=0000\n"
           "Interbase TransIsolation=ReadCommited\nTrim Char=False\n";
    std::ofstream(dir / "dbxdrivers.ini")
        << "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n";
}

// An empty database made by scripts/create-database (forced writes on, the
// Firebird default), with the settings that name it, in `dir`; false when it
// cannot be made.
inline bool MakeDatabase(const fs::path& dir) {
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "scripts" / "create-database";
    const fs::path database = dir / "shop.fdb";
    fs::remove(database);
    if (std::system(("'" + script.string() + "' '" + database.string() + "' >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "cannot create %s\n", database.c_str());
        return false;
    }
    WriteSettings(dir, database);
    return true;
}

// A line of /proc/self/status in megabytes ("VmHWM", "VmRSS"), or -1.
inline double StatusMegabytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024;
    return -1;
}

// The C library's heap in use now, in megabytes.
inline double HeapMegabytes() {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd) / (1024 * 1024);
}

}  // namespace import_bench
