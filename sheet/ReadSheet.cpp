// Reading a sheet file into the source grid: the file's bytes decide the reader
// (its name only gives the CSV reader its default separator); formats we do not
// read ourselves go through LibreOffice when it is installed.
#include "sheet/ReadSheet.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Cp950.h"
#include "core/Text.h"
#include "core/Error.h"
#include "sheet/Readers.h"

extern char** environ;

namespace sheet {

namespace {

// Larger files are refused before they are read: the readers keep the whole file
// in memory, and no supplier sheet comes near this.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{512} << 20;
// LibreOffice may take long to start on a cold machine; a file it chokes on must
// not hang the window for ever.
constexpr std::chrono::milliseconds kSofficeTimeLimit = std::chrono::seconds(120);
std::chrono::milliseconds gSofficeTimeLimit = kSofficeTimeLimit;

enum class Format { Xls, Xlsx, Ods, SpreadsheetMl, Text, Html, Other };

std::string Cp950Path(const std::filesystem::path& path) {
    return core::cp950::FromUtf8(path.native());
}

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
    throw core::Error(kSheetError, "Cannot read \"" + Cp950Path(path) + "\": " + what);
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        throw core::Error(kSheetError, "Cannot open file \"" + Cp950Path(path) +
                                           "\". No such file or directory");
    if (std::filesystem::is_directory(status))
        throw core::Error(kSheetError,
                          "Cannot open file \"" + Cp950Path(path) + "\". It is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw core::Error(kSheetError, "Cannot open file \"" + Cp950Path(path) + "\". " +
                                           (err ? std::strerror(err) : "Access denied"));
    }
    // Read in blocks and check the size as we go: the size reported beforehand
    // need not be the size read (a file that grows, a special file).
    std::string bytes;
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size <= kMaxFileBytes)
        bytes.reserve(static_cast<std::size_t>(size));
    char block[1 << 16];
    while (in) {
        in.read(block, sizeof block);
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxFileBytes) Fail(path, "the file is larger than 512 MB");
    }
    if (in.bad()) Fail(path, "the file could not be read to its end");
    return bytes;
}

// --- Detection by content -------------------------------------------------------

class ZipArchive {
public:
    explicit ZipArchive(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!zip_) zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~ZipArchive() {
        if (zip_) zip_discard(zip_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool opened() const { return zip_ != nullptr; }
    bool has(const char* name) const { return zip_name_locate(zip_, name, ZIP_FL_NOCASE) >= 0; }
    // The first `limit` bytes of an entry; empty when it is missing or unreadable.
    std::string head(const char* name, std::size_t limit) const {
        std::string out;
        zip_file_t* file = zip_fopen(zip_, name, ZIP_FL_NOCASE);
        if (!file) return out;
        out.resize(limit);
        const zip_int64_t n = zip_fread(file, out.data(), limit);
        zip_fclose(file);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

private:
    zip_t* zip_ = nullptr;
};

std::optional<Format> DetectZip(std::string_view bytes) {
    ZipArchive zip(bytes);
    if (!zip.opened()) return std::nullopt;
    // Transitional and Strict workbooks both keep their workbook part here; a
    // workbook under another name is announced by its content type.
    if (zip.has("xl/workbook.xml")) return Format::Xlsx;
    const std::string types = zip.head("[Content_Types].xml", 1 << 20);
    if (types.find("sheet.main+xml") != std::string::npos ||
        types.find("template.main+xml") != std::string::npos ||
        types.find("sheet.macroEnabled.main+xml") != std::string::npos)
        return Format::Xlsx;
    if (zip.has("content.xml")) {
        const std::string mimetype = zip.head("mimetype", 256);
        const std::string manifest =
            mimetype.empty() ? zip.head("META-INF/manifest.xml", 1 << 20) : std::string();
        if (mimetype.starts_with("application/vnd.oasis.opendocument.spreadsheet") ||
            manifest.find("application/vnd.oasis.opendocument.spreadsheet") != std::string::npos)
            return Format::Ods;
    }
    return Format::Other;
}


bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first bytes of the file as 8-bit text: UTF-16 is narrowed (markup is ASCII),
// a UTF-8 byte-order mark dropped.
std::string Probe(std::string_view bytes, std::size_t limit) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        std::string out;
        for (std::size_t i = 2; i + 1 < bytes.size() && out.size() < limit; i += 2) {
            const char hi = big ? bytes[i] : bytes[i + 1];
            const char lo = big ? bytes[i + 1] : bytes[i];
            out += hi == 0 ? lo : '\x80';
        }
        return out;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes.substr(0, limit));
}

// Markup: an XML declaration, a doctype or comment, or an element that the file
// ends by closing ("<table>...</table>").
bool IsMarkup(std::string_view probe, std::string_view whole) {
    std::size_t i = 0;
    while (i < probe.size() && IsSpace(probe[i])) ++i;
    const std::string_view s = probe.substr(i);
    if (s.size() < 2 || s[0] != '<') return false;
    if (s[1] == '?' || s[1] == '!') return true;
    const char c = s[1];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    for (const char* tag : {"<html", "<table", "<head", "<body", "<meta", "<workbook"})
        if (core::StartsWithIgnoringAsciiCase(s, tag)) return true;
    std::size_t end = whole.size();
    while (end > 0 && (IsSpace(whole[end - 1]) || whole[end - 1] == '\0')) --end;
    return end > 0 && whole[end - 1] == '>';
}

// An Excel 2003 XML workbook: its root element is Workbook in the SpreadsheetML
// namespace.
bool IsSpreadsheetMl(std::string_view probe) {
    std::size_t i = 0;
    while (i < probe.size()) {
        while (i < probe.size() && IsSpace(probe[i])) ++i;
        if (i >= probe.size() || probe[i] != '<') return false;
        const std::string_view rest = probe.substr(i);
        if (rest.starts_with("<?") || rest.starts_with("<!--") || rest.starts_with("<!")) {
            const char* close = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->" : ">";
            const std::size_t end = probe.find(close, i + 2);
            if (end == std::string_view::npos) return false;
            i = end + std::strlen(close);
            continue;
        }
        // The root element: its name, with or without a prefix, is Workbook.
        std::size_t nameEnd = i + 1;
        while (nameEnd < probe.size() && !IsSpace(probe[nameEnd]) && probe[nameEnd] != '>' &&
               probe[nameEnd] != '/')
            ++nameEnd;
        std::string_view name = probe.substr(i + 1, nameEnd - i - 1);
        if (const auto colon = name.find(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        return name == "Workbook" &&
               probe.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string_view::npos;
    }
    return false;
}

bool IsHtml(std::string_view probe) {
    const std::string lower = core::ToLowerAscii(probe.substr(0, 4096));
    return lower.find("<html") != std::string::npos || lower.find("<table") != std::string::npos ||
           lower.find("<!doctype html") != std::string::npos;
}

// Plain text: no NUL (UTF-16 text: no NUL unit) and at most 1 % control bytes
// other than TAB, LF, VT, FF, CR, SUB and ESC.
bool IsPlainText(std::string_view bytes) {
    const auto control = [](unsigned c) {
        return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' &&
                c != 0x1A && c != 0x1B) || c == 0x7F;
    };
    std::size_t controls = 0, units = 0;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2, ++units) {
            const auto hi = static_cast<unsigned char>(big ? bytes[i] : bytes[i + 1]);
            const auto lo = static_cast<unsigned char>(big ? bytes[i + 1] : bytes[i]);
            const unsigned unit = hi << 8 | lo;
            if (unit == 0) return false;
            if (control(unit)) ++controls;
        }
    } else {
        if (std::memchr(bytes.data(), 0, bytes.size())) return false;
        unsigned char isControl[256] = {};
        for (unsigned c = 0; c < 256; ++c) isControl[c] = control(c) ? 1 : 0;
        for (const char ch : bytes) controls += isControl[static_cast<unsigned char>(ch)];
        units = bytes.size();
    }
    return controls * 100 <= units;
}

Format Detect(std::string_view bytes, const std::filesystem::path& path) {
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return Format::Xls;
    if (bytes.starts_with("PK\x03\x04")) {
        const auto zip = DetectZip(bytes);
        if (!zip) Fail(path, "the file is damaged (a zip archive that cannot be opened)");
        return *zip;
    }
    const std::string probe = Probe(bytes, 1 << 16);
    if (IsMarkup(probe, bytes)) {
        if (IsSpreadsheetMl(probe)) return Format::SpreadsheetMl;
        return IsHtml(probe) ? Format::Html : Format::Other;
    }
    return IsPlainText(bytes) ? Format::Text : Format::Other;
}

// --- LibreOffice ----------------------------------------------------------------

std::optional<std::string> FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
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
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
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
            throw core::Error(kSheetError, std::string("cannot create a temporary folder: ") +
                                               std::strerror(errno));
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
    if (rc != 0)
        throw core::Error(kSheetError, std::string("LibreOffice could not be started: ") +
                                           std::strerror(rc));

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

// LibreOffice reads the file and saves it as .xlsx, which our own reader then
// reads. Not CSV: from the command line LibreOffice's CSV export writes the first
// sheet, not the active one, and loses the cell types (booleans become 1/0, dates
// become display text); its .xlsx keeps the active tab, raw values and types.
void ReadWithLibreOffice(std::string_view bytes, const std::filesystem::path& path, Format format,
                         SheetBuilder& out) {
    const auto soffice = FindOnPath("soffice");
    if (!soffice) throw core::Error(core::ErrorKind::AdvGridError, "Excel OLE server not found");

    TempFolder temp;
    // A copy under a plain name: no option-like or odd characters reach the
    // command line, and a text extension (a binary file named .csv) does not
    // make LibreOffice import the bytes as text.
    std::string ext = path.extension().string();
    for (const char* textExt : {".csv", ".txt", ".tsv", ".tab", ".prn"})
        if (core::EqualsIgnoringAsciiCase(ext, textExt)) ext.clear();
    if (ext.size() > 16 || ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string::npos)
        ext.clear();
    const auto input = temp.path() / ("source" + ext);
    {
        std::ofstream copy(input, std::ios::binary);
        copy.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!copy) Fail(path, "a temporary copy for LibreOffice could not be written");
    }
    const auto outDir = temp.path() / "out";

    std::vector<std::string> args = {
        *soffice, "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
        "--nolockcheck",
        // A profile of its own: with the user's profile, a LibreOffice the user has
        // open would take the request over and this one would end doing nothing.
        "-env:UserInstallation=" + FileUrl((temp.path() / "profile").string())};
    // Without LibreOffice Writer, HTML opens only through Calc's HTML filter; with
    // it, HTML would open as a text document, which cannot be saved as a sheet.
    if (format == Format::Html) args.push_back("--infilter=HTML (StarCalc)");
    args.insert(args.end(), {"--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir",
                             outDir.string(), input.string()});

    const auto status = Run(args, temp.path() / "soffice.log");
    if (!status)
        Fail(path, "LibreOffice did not finish converting it within " +
                       std::to_string((gSofficeTimeLimit.count() + 999) / 1000) + " seconds");
    const auto result = outDir / "source.xlsx";
    std::error_code ec;
    if (*status != 0 || !std::filesystem::is_regular_file(result, ec))
        Fail(path, "not a spreadsheet file (neither this program nor LibreOffice can read it)");
    const std::string converted = ReadBytes(result);
    ReadXlsx(converted, out);
}

}  // namespace

void SetLibreOfficeTimeLimit(std::chrono::milliseconds limit) {
    gSofficeTimeLimit = limit.count() > 0 ? limit : kSofficeTimeLimit;
}

void ReadSheet(const std::filesystem::path& path, SourceGrid& grid) {
    std::string bytes = ReadBytes(path);
    SheetBuilder builder;
    try {
        const Format format = Detect(bytes, path);
        switch (format) {
            case Format::Xls: ReadXls(bytes, builder); break;
            case Format::Xlsx: ReadXlsx(bytes, builder); break;
            case Format::Ods: ReadOds(bytes, builder); break;
            case Format::SpreadsheetMl: ReadSpreadsheetMl(bytes, builder); break;
            case Format::Text: ReadCsv(bytes, path.filename().string(), builder); break;
            case Format::Html:
            case Format::Other: ReadWithLibreOffice(bytes, path, format, builder); break;
        }
        std::string().swap(bytes);  // the file's bytes are not needed for the grid
        // The sheet goes into a new grid; only a read that succeeded replaces the
        // caller's grid, and nothing of the earlier sheet survives it.
        SourceGrid fresh;
        builder.finishInto(fresh);
        grid.swap(fresh);
    } catch (const core::Error& e) {
        const std::string prefix = "Cannot read \"" + Cp950Path(path) + "\": ";
        if (e.kind() == core::ErrorKind::AdvGridError || e.message().starts_with(prefix)) throw;
        throw core::Error(e.kind(), prefix + e.message(), e.address());
    } catch (const std::bad_alloc&) {
        Fail(path, "not enough memory to hold the sheet");
    } catch (const std::exception& e) {
        Fail(path, e.what());
    }
}

}  // namespace sheet
