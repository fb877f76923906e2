// The LibreOffice fallback: finding soffice, a private folder per conversion, the
// child process with its time limit, and the conversion itself.
#include "sheet/LibreOfficeFallback.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "core/Text.h"
#include "sheet/FileBytes.h"
#include "sheet/ReadSheet.h"
#include "sheet/Readers.h"

namespace sheet {

namespace {

// LibreOffice may take long to start on a cold machine; a file it chokes on must
// not hang the window for ever.
constexpr std::chrono::milliseconds kSofficeTimeLimit = std::chrono::seconds(120);
std::chrono::milliseconds gSofficeTimeLimit = kSofficeTimeLimit;

std::optional<std::string> FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// A file URL for LibreOffice's -env:UserInstallation.
std::string FileUrl(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// A private folder for one conversion, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "itemfeed-soffice-XXXXXX").string();
        if (ec) pattern = "/tmp/itemfeed-soffice-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw core::Error(kSheetError, std::string("cannot create a temporary folder: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a program without a shell, its output into `log`, in a process group of
// its own so that a hung conversion can be ended with every process it started.
// Returns the exit status, or nullopt when the time limit ran out.
std::optional<int> Run(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw core::Error(kSheetError, std::string("LibreOffice could not be started: ") + std::strerror(rc));

    const auto deadline = std::chrono::steady_clock::now() + gSofficeTimeLimit;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the grid looks like LibreOffice's text import of binary bytes: a cell
// with a control character other than TAB, CR and LF (no CP950 byte below 0x20
// belongs to a two-byte character, so bytes can be judged one by one). A text
// import of a binary shows them from its first rows on, so the search stops after
// a bounded number of cells however large the used range.
bool HoldsControlCharacters(const SourceGrid& grid) {
    constexpr long long kCellsSearched = 1 << 20;
    long long searched = 0;
    for (int row = 0; row < grid.RowCount(); ++row) {
        for (int col = 0; col < grid.ColCount(); ++col) {
            if (++searched > kCellsSearched) return false;
            for (const char ch : grid.Cell(col, row)) {
                const auto c = static_cast<unsigned char>(ch);
                if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return true;
            }
        }
    }
    return false;
}

}  // namespace

// LibreOffice reads the file and saves it as .xlsx, which our own reader then
// reads. Not CSV: from the command line LibreOffice's CSV export writes the first
// sheet, not the active one, and loses the cell types (booleans become 1/0, dates
// become display text); its .xlsx keeps the active tab, raw values and types.
void ReadWithLibreOffice(std::string_view bytes, const std::filesystem::path& path, Format format, SourceGrid& out) {
    const auto soffice = FindOnPath("soffice");
    if (!soffice) throw core::Error(core::ErrorKind::AdvGridError, "Excel OLE server not found");

    TempFolder temp;
    // A copy under a plain name: no option-like or odd characters reach the
    // command line, and a text extension (a binary file named .csv) does not
    // make LibreOffice import the bytes as text.
    std::string ext = path.extension().string();
    for (const char* textExt : {".csv", ".txt", ".tsv", ".tab", ".prn"})
        if (core::EqualsIgnoringAsciiCase(ext, textExt)) ext.clear();
    if (ext.size() > 16 ||
        ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string::npos)
        ext.clear();
    const auto input = temp.path() / ("source" + ext);
    {
        std::ofstream copy(input, std::ios::binary);
        copy.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!copy) throw core::Error(kSheetError, "a temporary copy for LibreOffice could not be written");
    }
    const auto outDir = temp.path() / "out";

    std::vector<std::string> args = {*soffice, "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
                                     "--nolockcheck",
                                     // A profile of its own: with the user's profile, a LibreOffice the user has
                                     // open would take the request over and this one would end doing nothing.
                                     "-env:UserInstallation=" + FileUrl((temp.path() / "profile").string())};
    // Without LibreOffice Writer, HTML and RTF open only through Calc's filters for
    // them; with it, they would open as text documents, which cannot be saved as a
    // sheet.
    if (format == Format::Html) args.emplace_back("--infilter=HTML (StarCalc)");
    if (format == Format::Rtf) args.emplace_back("--infilter=Rich Text Format (StarCalc)");
    args.insert(args.end(),
                {"--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", outDir.string(), input.string()});

    const auto status = Run(args, temp.path() / "soffice.log");
    if (!status)
        throw core::Error(kSheetError, "LibreOffice did not finish converting it within " +
                                           std::to_string((gSofficeTimeLimit.count() + 999) / 1000) + " seconds");
    const auto result = outDir / "source.xlsx";
    std::error_code ec;
    if (*status != 0 || !std::filesystem::is_regular_file(result, ec))
        throw core::Error(kSheetError, "not a spreadsheet file (neither this program nor LibreOffice can read it)");
    // A failure to read the converted file names that file; the caller names the
    // user's file in front of it.
    const std::string converted = ReadFileBytes(result);
    SheetBuilder builder;
    ReadXlsx(converted, builder);
    SourceGrid grid;
    builder.finishInto(grid);
    if (HoldsControlCharacters(grid))
        throw core::Error(
            kSheetError, "not a spreadsheet file (LibreOffice read it only as plain text, and its bytes are not text)");
    out.swap(grid);
}

void SetLibreOfficeTimeLimit(std::chrono::milliseconds limit) {
    gSofficeTimeLimit = limit.count() > 0 ? limit : kSofficeTimeLimit;
}

}  // namespace sheet
