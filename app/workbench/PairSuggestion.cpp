#include "app/workbench/PairSuggestion.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <tuple>

#include "app/workbench/FieldVocabulary.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/WorkingTables.h"

namespace workbench {

namespace {

// --- Limits: what is looked at of a sheet ---
// Titles beyond this column are not read: a used range can reach far out for one
// formatted cell, and no supplier sheet has this many real columns.
constexpr int kMaxColumns = 512;
// Data rows sampled per column for its contents.
constexpr int kSampleRows = 200;

// --- Scores (0..100) of a title against a name ---
constexpr double kExactLearnedOrLabel = 100;  // the field's label or name, or a template's title
constexpr double kExactVocabulary = 95;       // a vocabulary name: below the clerk's own by more than contents add
constexpr double kHeadPenalty = 5;            // the title without its bracketed remark is the name
// A known name inside a longer title: kPartialBase + kPartialCoverage * (share of the
// title the name makes up) + kPartialAtEnd when the title ends with it. Chinese and
// English titles put the thing named last ("商品貨號", "Supplier Item No"), so the end
// decides between two names of one length.
constexpr double kPartialBase = 40;
constexpr double kPartialCoverage = 50;
constexpr double kPartialAtEnd = 15;
// Below this nothing is suggested: a partial match must make up 44% of the title, or
// 14% when it ends it ("單價 NT$", "零售價含稅" pass; "名稱" inside "聯絡人名稱及電話"
// and "name" inside "Name of contact person" do not).
constexpr double kAccept = 62;
// Contents: confirming cells only break ties between equal titles; contradicting
// ones (a price column of words) push a partial match below kAccept.
constexpr double kContentConfirms = 2;
constexpr double kBarcodeConfirms = 3;
constexpr double kContentContradicts = 25;

// --- Title folding ---

// UTF-8 to code points; a byte that starts no well-formed sequence becomes U+FFFD,
// which folding drops like punctuation.
std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        std::size_t extra = 0;
        char32_t c = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07u;
        }
        bool ok = extra > 0 && i + extra < s.size();  // a lead byte, and the whole sequence is there
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0u) == 0x80u;
            c = (c << 6) | (t & 0x3Fu);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

// Full-width ASCII forms and the ideographic space to ASCII, letters lowered.
char32_t FoldChar(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c == 0x3000) c = U' ';
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    return c;
}

// Blanks, control characters, punctuation and symbols: they never decide a title.
bool IsIgnored(char32_t c) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0xBF)) return true;
    if (c < 0x7F) return !((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z'));
    return (c >= 0x2000 && c <= 0x206F)     // general punctuation, zero-width blanks
           || (c >= 0x3000 && c <= 0x303F)  // CJK symbols and punctuation 、。「」【】
           || (c >= 0xFE30 && c <= 0xFE6F)  // CJK compatibility and small forms
           || (c >= 0xFF5F && c <= 0xFF65)  // half-width CJK punctuation
           || (c >= 0xFFE0 && c <= 0xFFEE)  // full-width currency signs
           || c == 0xFEFF || c == 0xFFFD;
}

// Brackets that hold a remark after the title proper: "零售價(含稅)", "單價【元】".
// Quotation marks 「」 and book-title marks 《》 hold the title itself and are
// only ignored.
bool OpensRemark(char32_t c) {
    return c == U'(' || c == U'[' || c == U'{' || c == 0x3010 || c == 0x3014 || c == 0x3016;
}
bool ClosesRemark(char32_t c) {
    return c == U')' || c == U']' || c == U'}' || c == 0x3011 || c == 0x3015 || c == 0x3017;
}

bool IsCjk(char32_t c) { return c >= 0x2E80; }

// A CJK character weighs as much as two Latin letters (as in CP950 bytes), so that
// a share of a mixed title means alike in both scripts: "EAN" is most of "EAN碼",
// "單價" most of "單價NT".
int Weight(std::u32string_view s) {
    int w = 0;
    for (char32_t c : s) w += IsCjk(c) ? 2 : 1;
    return w;
}

struct FoldedPart {
    std::u32string text;                // letters and digits only, folded
    std::vector<std::u32string> words;  // its runs of Latin letters and digits
};

struct Folded {
    FoldedPart all;
    FoldedPart head;  // without bracketed remarks; empty when there are none
};

Folded Fold(std::string_view utf8) {
    Folded f;
    std::u32string word, headWord;
    int depth = 0;
    bool bracketed = false;
    const auto endWord = [](std::u32string& w, FoldedPart& part) {
        if (!w.empty()) part.words.push_back(std::move(w));
        w.clear();
    };
    for (char32_t c : DecodeUtf8(utf8)) {
        c = FoldChar(c);
        if (c == U'#') {
            // "Item #", "Part#": the number sign reads as "no." does.
            endWord(word, f.all);
            endWord(headWord, f.head);
            f.all.text += U"no";
            f.all.words.emplace_back(U"no");
            if (depth == 0) {
                f.head.text += U"no";
                f.head.words.emplace_back(U"no");
            }
            continue;
        }
        if (OpensRemark(c)) {
            ++depth;
            bracketed = true;
        } else if (ClosesRemark(c) && depth > 0) {
            --depth;
        }
        if (IsIgnored(c)) {
            endWord(word, f.all);
            endWord(headWord, f.head);
            continue;
        }
        f.all.text.push_back(c);
        if (IsCjk(c)) {
            endWord(word, f.all);
        } else {
            word.push_back(c);
        }
        if (depth == 0) {
            f.head.text.push_back(c);
            if (IsCjk(c)) {
                endWord(headWord, f.head);
            } else {
                headWord.push_back(c);
            }
        } else {
            endWord(headWord, f.head);
        }
    }
    endWord(word, f.all);
    endWord(headWord, f.head);
    if (!bracketed || f.head.text == f.all.text) f.head = {};
    return f;
}

// --- Names and matching ---

enum class Source { Label, Learned, Vocabulary };

struct Name {
    Source source = Source::Vocabulary;
    std::string utf8;
    Folded folded;
    bool latin = false;  // only ASCII letters and digits: matched word by word inside titles
};

enum class MatchKind { None, Exact, Partial };

struct Match {
    double score = 0;
    MatchKind kind = MatchKind::None;
    const Name* name = nullptr;
};

// Where `name` occurs in `part`: as whole words for Latin names (so "cost" is not
// found in "discount", nor "unit" in "community"), as a substring otherwise.
double PartialScore(const FoldedPart& part, const Name& name) {
    const std::u32string& n = name.folded.all.text;
    if (part.text.empty()) return 0;
    bool found = false, atEnd = false;
    if (name.latin) {
        const auto& want = name.folded.all.words;
        const auto& have = part.words;
        for (std::size_t i = 0; !found && i + want.size() <= have.size(); ++i) {
            if (std::equal(want.begin(), want.end(), have.begin() + static_cast<std::ptrdiff_t>(i))) {
                found = true;
                atEnd = i + want.size() == have.size() && part.text.ends_with(n);
            }
        }
    } else {
        const std::size_t pos = part.text.find(n);
        found = pos != std::u32string::npos;
        atEnd = found && pos + n.size() == part.text.size();
    }
    if (!found) return 0;
    const double share = static_cast<double>(Weight(n)) / Weight(part.text);
    return kPartialBase + kPartialCoverage * share + (atEnd ? kPartialAtEnd : 0);
}

Match MatchTitle(const Folded& title, const Name& name) {
    const std::u32string& n = name.folded.all.text;
    if (n.empty() || title.all.text.empty()) return {};
    const double exact = name.source == Source::Vocabulary ? kExactVocabulary : kExactLearnedOrLabel;
    if (title.all.text == n) return {exact, MatchKind::Exact, &name};
    if (title.head.text == n) return {exact - kHeadPenalty, MatchKind::Exact, &name};
    // Too short to mean anything inside a longer title: one CJK character, two letters.
    if (Weight(n) < (name.latin ? 3 : 4)) return {};
    const double score = std::max(PartialScore(title.head, name), PartialScore(title.all, name));
    if (score <= 0) return {};
    return {score, MatchKind::Partial, &name};
}

bool AllLatin(const std::u32string& s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

bool AllDigits(const std::u32string& s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

int FieldIndex(const std::vector<TargetField>& fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (core::EqualsIgnoringAsciiCase(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

// The names every title is matched against, kept per field: its label, its name,
// what templates taught and its vocabulary row, each folded form once (the first
// source in that order is the one a ground names); and apart, the titles that name
// no field.
class Names {
public:
    Names(const std::vector<TargetField>& fields, const LearnedNames& learned) : byField_(fields.size() + 1) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const int f = static_cast<int>(i);
            add(f, Source::Label, core::cp950::ToUtf8(fields[i].label));
            add(f, Source::Label, fields[i].name);
        }
        for (const auto& [field, title] : learned) {
            const int f = FieldIndex(fields, field);
            if (f >= 0) add(f, Source::Learned, title);
        }
        for (const FieldNames& row : FieldVocabulary()) {
            const int f = row.field.empty() ? -1 : FieldIndex(fields, row.field);
            if (!row.field.empty() && f < 0) continue;
            for (const std::string& name : SplitNames(row)) add(f, Source::Vocabulary, name);
        }
    }

    // The best name of field `field` (-1: of the titles that name no field) for `title`.
    Match best(const Folded& title, int field) const {
        Match out;
        for (const Name& n : bucket(field)) {
            const Match m = MatchTitle(title, n);
            if (m.score > out.score) out = m;
        }
        return out;
    }

private:
    void add(int field, Source source, std::string utf8) {
        Name n;
        n.source = source;
        n.folded = Fold(utf8);
        const std::u32string& text = n.folded.all.text;
        // A template's title of digits only is a data cell (a sheet read without a
        // title row), not a name.
        if (text.empty() || (source == Source::Learned && AllDigits(text))) return;
        std::vector<Name>& names = bucket(field);
        for (const Name& have : names)
            if (have.folded.all.text == text) return;
        n.latin = AllLatin(text);
        n.utf8 = std::move(utf8);
        names.push_back(std::move(n));
    }

    std::vector<Name>& bucket(int field) { return byField_[field < 0 ? 0 : static_cast<std::size_t>(field) + 1]; }
    const std::vector<Name>& bucket(int field) const {
        return byField_[field < 0 ? 0 : static_cast<std::size_t>(field) + 1];
    }

    std::vector<std::vector<Name>> byField_;  // [0]: the titles that name no field
};

// --- Cells ---

// A view built without titleText reads its titles from the CP950 cells.
std::string TitleAt(const SheetView& sheet, int col, int row) {
    return sheet.titleText ? sheet.titleText(col, row) : core::cp950::ToUtf8(sheet.cell(col, row));
}

std::string TrimUtf8(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A price as suppliers write it without its currency sign or "元" ("NT$120", "$9.5").
std::string WithoutCurrency(const std::string& cp950) {
    std::string t = core::TrimEnds(core::ToHalfWidth(cp950));
    for (std::string_view prefix : {"NT$", "US$", "NT", "$"}) {
        if (core::StartsWithIgnoringAsciiCase(t, prefix)) {
            t.erase(0, prefix.size());
            break;
        }
    }
    const std::string yuan = core::Big5("元");
    if (t.size() > yuan.size() && t.ends_with(yuan)) t.resize(t.size() - yuan.size());
    return core::TrimEnds(t);
}

// A price as suppliers write it, also with a currency sign or "元".
bool IsNumber(const std::string& cp950) {
    const std::string t = WithoutCurrency(cp950);
    if (t.empty()) return false;
    try {
        return core::ReadNumber(t).has_value();
    } catch (const core::Error&) {
        return true;  // a number beyond the double range ("1E999") is a number still
    }
}

// An EAN-8, UPC-A (12) or EAN-13 code with a valid GS1 check digit.
bool IsGs1Code(std::string_view t) {
    if (t.size() != 8 && t.size() != 12 && t.size() != 13) return false;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // From the digit left of the check digit leftwards, weights 3, 1, 3, ...
    int sum = 0, weight = 3;
    for (std::size_t i = t.size() - 1; i-- > 0;) {
        sum += (t[i] - '0') * weight;
        weight = 4 - weight;
    }
    return (10 - sum % 10) % 10 == t.back() - '0';
}

// The value of a price cell; nothing for a cell that is no number.
std::optional<double> PriceOf(const std::string& cp950) {
    const std::string t = WithoutCurrency(cp950);
    if (t.empty()) return std::nullopt;
    try {
        return core::ReadNumber(t);
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

// A whole number of at most six digits without a leading zero: what a column that
// numbers the rows holds.
std::optional<int> RowNumberOf(std::string_view t) {
    if (t.empty() || t.size() > 6 || t[0] == '0') return std::nullopt;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoi(std::string(t));
}

struct Contents {
    int filled = 0;
    int numbers = 0;  // prices and other numbers, GS1 codes among them
    int codes = 0;    // GS1 codes
    int longCodes = 0;
    int ean13 = 0;       // valid EAN-13 codes (ISBN-13 among them)
    int inSequence = 0;  // cells one above the last number before them (the first counts)

    bool numeric() const { return filled > 0 && numbers * 10 >= filled * 9; }
    // Nearly every cell a valid code; with one or two cells only 12- and 13-digit
    // codes count, since one 8-digit number in ten has a fitting last digit.
    bool barcodes() const { return filled > 0 && codes * 10 >= filled * 9 && (filled >= 3 || longCodes == filled); }
    // Nearly every cell a valid EAN-13 (an ISBN-13 is one): codes that name one
    // product each, the product's code where the sheet has no other.
    bool ean13Codes() const { return filled > 0 && ean13 * 10 >= filled * 9; }
    // A column of row numbers (at least three): never a product's code.
    bool rowNumbers() const { return filled >= 3 && inSequence * 10 >= filled * 9; }
};

Contents ContentsOf(const SheetView& sheet, int col, int titleRow) {
    Contents c;
    std::optional<int> previous;
    const int end = std::min(sheet.rows, titleRow + 1 + kSampleRows);
    for (int r = titleRow + 1; r < end; ++r) {
        const std::string t = core::TrimEnds(sheet.cell(col, r));
        if (t.empty()) continue;
        ++c.filled;
        if (IsGs1Code(t)) {
            ++c.codes;
            if (t.size() >= 12) ++c.longCodes;
            if (t.size() == 13) ++c.ean13;
        }
        if (IsNumber(t)) ++c.numbers;
        if (const std::optional<int> n = RowNumberOf(t)) {
            if (!previous || *n == *previous + 1) ++c.inSequence;
            previous = n;
        }
    }
    return c;
}

// The title score after the contents had their say; 0: the contents rule it out.
double WithContents(double score, FieldContent content, const Contents& c) {
    if (score <= 0 || c.filled == 0) return score;
    switch (content) {
        case FieldContent::Words: return c.numeric() ? 0 : score;
        case FieldContent::Money:
            if (c.barcodes()) return 0;
            if (c.numbers * 2 < c.filled) return score - kContentContradicts;
            return c.numeric() ? score + kContentConfirms : score;
        case FieldContent::Barcode: return c.barcodes() ? score + kBarcodeConfirms : score;
        case FieldContent::Any: break;
    }
    return score;
}

// --- Grounds (CP950) ---

// The title inside 「」 when it reads well there: every character has a CP950 code
// and it is short.
bool Quotable(const std::string& utf8) {
    const std::string b = core::cp950::FromUtf8(utf8);
    return !utf8.empty() && b.size() <= 24 && core::cp950::ToUtf8(b) == utf8;
}

std::string GroundOf(const Match& m, const std::string& title, const TargetField& field) {
    const std::string label = core::cp950::ToUtf8(field.label);
    const Name& n = *m.name;
    std::string utf8;
    if (m.kind == MatchKind::Exact) {
        const std::string t = Quotable(title) ? "「" + title + "」" : "標題";
        switch (n.source) {
            case Source::Label: utf8 = t + "即欄位名稱"; break;
            case Source::Learned: utf8 = t + "是範本中" + label + "的標題"; break;
            case Source::Vocabulary: utf8 = t + "是" + label + "的常用名稱"; break;
        }
    } else {
        const std::string q = Quotable(n.utf8) ? "「" + n.utf8 + "」" : "";
        switch (n.source) {
            case Source::Label: utf8 = "標題含欄位名稱" + q; break;
            case Source::Learned: utf8 = "標題含範本中的標題" + q; break;
            case Source::Vocabulary: utf8 = "標題含" + label + "的常用名稱" + q; break;
        }
    }
    return core::Big5(utf8);
}

struct Column {
    std::string title;  // UTF-8, trimmed
    Folded folded;
    Contents contents;
    bool blocked = false;        // its title names something the staging table does not keep
    bool old = false;            // a price before a change (原售價, old price): never paired
    double top = 0;              // the best score any field has for it
    int topField = -1;           // the field that has it
    std::vector<Match> matches;  // per field, contents counted
};

// --- The side of the sale a price is on ---

enum class Side { None, Supplier, Retail };

// What the shop pays (FIRST_COST) or what it sells at (PSALE_PRICE, SALE_PRICE).
Side SideOf(const std::vector<TargetField>& fields, int field) {
    if (field < 0) return Side::None;
    const std::string& name = fields[static_cast<std::size_t>(field)].name;
    if (core::EqualsIgnoringAsciiCase(name, "FIRST_COST")) return Side::Supplier;
    if (core::EqualsIgnoringAsciiCase(name, "PSALE_PRICE") || core::EqualsIgnoringAsciiCase(name, "SALE_PRICE"))
        return Side::Retail;
    return Side::None;
}

bool HasWord(const FoldedPart& part, std::u32string_view word) {
    return std::any_of(part.words.begin(), part.words.end(), [&](const std::u32string& w) { return w == word; });
}
bool Contains(const std::u32string& text, std::u32string_view piece) {
    return text.find(piece) != std::u32string::npos;
}

// Prices side by side before and after a change, as price-change notices give
// them: 原售價 / 新售價, 舊進價, 售價(調整前) / 售價(調整後), Old Price / New Price.
bool NamesOldPrice(const Folded& f) {
    const std::u32string& t = f.all.text;
    if (t.starts_with(U"原") || t.starts_with(U"舊") || t.starts_with(U"旧")) return true;
    for (std::u32string_view piece : {U"舊", U"旧", U"調整前", U"调整前", U"變更前", U"变更前", U"異動前", U"异动前"})
        if (Contains(t, piece)) return true;
    return HasWord(f.all, U"old") || HasWord(f.all, U"previous") || HasWord(f.all, U"before");
}
bool NamesNewPrice(const Folded& f) {
    const std::u32string& t = f.all.text;
    if (t.starts_with(U"新") && !t.starts_with(U"新台") && !t.starts_with(U"新臺")) return true;
    for (std::u32string_view piece : {U"調整後", U"调整后", U"變更後", U"变更后", U"異動後", U"异动后"})
        if (Contains(t, piece)) return true;
    return HasWord(f.all, U"new") || HasWord(f.all, U"after");
}

// How often column `low` holds the lower price of the two, over the rows where
// both hold one: {lower, compared}.
std::pair<int, int> LowerIn(const SheetView& sheet, int low, int high, int titleRow) {
    int lower = 0, compared = 0;
    const int end = std::min(sheet.rows, titleRow + 1 + kSampleRows);
    for (int r = titleRow + 1; r < end; ++r) {
        const std::optional<double> a = PriceOf(sheet.cell(low, r));
        const std::optional<double> b = PriceOf(sheet.cell(high, r));
        if (!a || !b) continue;
        ++compared;
        if (*a < *b) ++lower;
    }
    return {lower, compared};
}

}  // namespace

std::u32string FoldedTitle(std::string_view utf8) { return Fold(utf8).all.text; }

std::vector<TargetField> TargetFields(const core::Table& product) {
    std::vector<TargetField> out;
    out.reserve(static_cast<std::size_t>(product.fieldCount()));
    for (int i = 0; i < product.fieldCount(); ++i) {
        const core::Field& f = product.field(i);
        out.push_back({f.name(), f.displayLabel(), f.required(), f.kind() != core::FieldKind::ftString});
    }
    return out;
}

// The grid keeps the original texts of the first rows the title row is looked for
// in; below them a title is read from its CP950 cell.
static_assert(sheet::SourceGrid::kOriginalTextRows <= kTitleRowsSearched);

SheetView ViewOf(const sheet::SourceGrid& grid) {
    SheetView view;
    view.columns = grid.ColCount();
    view.rows = grid.RowCount();
    const sheet::SourceGrid* g = &grid;
    view.cell = [g](int col, int row) { return std::string(g->Cell(col, row)); };
    view.titleText = [g](int col, int row) {
        if (const auto original = g->OriginalText(col, row)) return std::string(*original);
        return core::cp950::ToUtf8(g->Cell(col, row));
    };
    return view;
}

std::vector<std::filesystem::path> TemplateFilesIn(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!core::EqualsIgnoringAsciiCase(p.extension().string(), ".cds")) continue;
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc)) continue;
        files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    if (files.size() > static_cast<std::size_t>(kMaxTemplateFiles)) files.resize(kMaxTemplateFiles);
    return files;
}

LearnedNames LearnFromTemplates(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const std::vector<fs::path> files = TemplateFilesIn(folder);

    LearnedNames learned;
    for (const fs::path& file : files) {
        try {
            core::Table t(core::kMappingTableName);
            t.loadFromFile(file);
            if (!t.active()) continue;  // a file of 0 bytes
            const core::Field* target = t.findField(core::kTargetFieldNameField);
            const core::Field* source = t.findField(core::kSourceFieldNameField);
            if (target == nullptr || source == nullptr) continue;
            for (int r = 0; r < t.recordCount(); ++r) {
                const std::string field = core::TrimEnds(t.textAt(r, target->index()));
                const std::string title = TrimUtf8(core::cp950::ToUtf8(core::TrimEnds(t.textAt(r, source->index()))));
                if (field.empty() || title.empty()) continue;
                const auto range = learned.equal_range(field);
                if (std::none_of(range.first, range.second, [&](const auto& kv) { return kv.second == title; }))
                    learned.emplace(field, title);
            }
        } catch (const std::exception&) {
            // A damaged or foreign file teaches nothing; the others still do.
        }
    }
    return learned;
}

int ChooseTitleRow(const SheetView& sheet, const std::vector<TargetField>& fields, const LearnedNames& learned) {
    const int columns = std::min(sheet.columns, kMaxColumns);
    const int searched = std::min(sheet.rows, kTitleRowsSearched);
    if (columns <= 0 || searched <= 1) return 0;
    const Names names(fields, learned);

    struct RowStats {
        int filled = 0;
        int texts = 0;  // filled cells that are no numbers
        int named = 0;  // fields that one of its cells names best
    };
    std::vector<RowStats> stats(static_cast<std::size_t>(searched));
    for (int r = 0; r < searched; ++r) {
        RowStats& s = stats[static_cast<std::size_t>(r)];
        std::set<int> named;
        for (int c = 0; c < columns; ++c) {
            const std::string cell = core::TrimEnds(sheet.cell(c, r));
            if (cell.empty()) continue;
            ++s.filled;
            if (!IsNumber(cell)) ++s.texts;
            const Folded title = Fold(TitleAt(sheet, c, r));
            Match best;
            int bestField = -1;
            for (int f = 0; f < static_cast<int>(fields.size()); ++f) {
                const Match m = names.best(title, f);
                if (m.score > best.score) {
                    best = m;
                    bestField = f;
                }
            }
            if (best.score >= kAccept && names.best(title, -1).score < best.score) named.insert(bestField);
        }
        s.named = static_cast<int>(named.size());
    }

    // A title row needs a filled row below it. Beyond the rows searched, one filled
    // row among the next kSampleRows is enough for all of them; a range whose rows
    // there are all empty (formatting far down) is not read to its end.
    int lastFilled = -1;
    for (int r = 0; r < searched; ++r)
        if (stats[static_cast<std::size_t>(r)].filled > 0) lastFilled = r;
    const int scanEnd = std::min(sheet.rows, searched + kSampleRows);
    for (int r = searched; r < scanEnd && lastFilled < searched; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (!core::TrimEnds(sheet.cell(c, r)).empty()) {
                lastFilled = r;
                break;
            }
        }
    }
    const int candidates = std::min(searched, lastFilled);  // rows 0 .. candidates-1
    if (candidates <= 1) return 0;

    int widest = 0;
    for (int r = 0; r < searched; ++r) widest = std::max(widest, stats[static_cast<std::size_t>(r)].filled);
    const RowStats& first = stats[0];
    const bool banner = first.filled == 0 || (first.filled == 1 && sheet.columns >= 3) ||
                        (first.named == 0 && first.filled * 2 < widest);

    // The later row naming the most fields, the earliest of equals. Only rows where at
    // least a third of the cells name a field count: a data row can hold a product
    // called "條碼機" or "價格標籤", but not mostly titles. To displace a row 0 that is
    // no banner, half of the row's cells must name fields.
    int mostNamed = -1, named = 0;
    for (int r = 1; r < candidates; ++r) {
        const RowStats& s = stats[static_cast<std::size_t>(r)];
        if (s.named > named && s.named * 3 >= s.filled) {
            mostNamed = r;
            named = s.named;
        }
    }

    if (named >= 2 && named >= first.named + 2 && named * 2 >= stats[static_cast<std::size_t>(mostNamed)].filled)
        return mostNamed;
    if (!banner) return 0;
    if (named >= 1) return mostNamed;
    // Titles the vocabulary does not know: the first wide row of texts.
    for (int r = 1; r < candidates; ++r) {
        const RowStats& s = stats[static_cast<std::size_t>(r)];
        if (s.filled >= 2 && s.filled * 2 >= widest && s.texts * 4 >= s.filled * 3) return r;
    }
    return 0;
}

std::vector<SuggestedPair> SuggestPairs(const SheetView& sheet, int titleRow, const std::vector<TargetField>& fields,
                                        const std::set<int>& paired, const LearnedNames& learned) {
    std::map<int, int> pairedColumns;
    for (int f : paired) pairedColumns.emplace(f, -1);
    return SuggestPairsBeside(sheet, titleRow, fields, pairedColumns, learned);
}

std::vector<SuggestedPair> SuggestPairsBeside(const SheetView& sheet, int titleRow,
                                              const std::vector<TargetField>& fields,
                                              const std::map<int, int>& pairedColumns, const LearnedNames& learned,
                                              std::vector<LeftColumn>* left) {
    if (left) left->clear();
    const int columnCount = std::min(sheet.columns, kMaxColumns);
    const int fieldCount = static_cast<int>(fields.size());
    if (columnCount <= 0 || titleRow < 0 || titleRow >= sheet.rows || fieldCount == 0) return {};
    const Names names(fields, learned);
    const int code = FieldIndex(fields, "PROD_ID");
    const int code2 = FieldIndex(fields, "PROD_ID2");
    const int barcode = FieldIndex(fields, "PROD_BARCODE");
    const int store = FieldIndex(fields, "PSALE_PRICE");
    const int list = FieldIndex(fields, "SALE_PRICE");
    const int vip = FieldIndex(fields, "VIP_PRICE");
    const int cost = FieldIndex(fields, "FIRST_COST");

    std::vector<FieldContent> contents;
    contents.reserve(fields.size());
    for (const TargetField& f : fields) {
        // A number field the vocabulary has no row for still holds numbers.
        const FieldContent c = ContentOf(f.name);
        contents.push_back(c == FieldContent::Any && f.numeric ? FieldContent::Money : c);
    }

    std::vector<Column> columns(static_cast<std::size_t>(columnCount));
    bool newPrices = false;  // a price after a change, beside which the one before it is old
    for (int c = 0; c < columnCount; ++c) {
        Column& col = columns[static_cast<std::size_t>(c)];
        col.title = TrimUtf8(TitleAt(sheet, c, titleRow));
        col.folded = Fold(col.title);
        col.contents = ContentsOf(sheet, c, titleRow);
        double bestTitle = 0;
        col.matches.resize(fields.size());
        for (int f = 0; f < fieldCount; ++f) {
            Match m = names.best(col.folded, f);
            bestTitle = std::max(bestTitle, m.score);
            m.score = WithContents(m.score, contents[static_cast<std::size_t>(f)], col.contents);
            // 1, 2, 3 ... numbers the rows, whatever the title (編號, No.).
            if ((f == code || f == code2) && col.contents.rowNumbers()) m.score = 0;
            if (m.score > col.top) {
                col.top = m.score;
                col.topField = f;
            }
            col.matches[static_cast<std::size_t>(f)] = m;
        }
        const double other = names.best(col.folded, -1).score;
        col.blocked = other >= kAccept && other >= bestTitle;
        if (!col.blocked && col.top >= kAccept &&
            contents[static_cast<std::size_t>(col.topField)] == FieldContent::Money && NamesNewPrice(col.folded))
            newPrices = true;
    }
    // Old prices are never paired. A known name that reads as old (原價, the list
    // price) is old only beside a new price.
    for (Column& col : columns) {
        if (col.blocked || col.top < kAccept || contents[static_cast<std::size_t>(col.topField)] != FieldContent::Money)
            continue;
        if (!NamesOldPrice(col.folded)) continue;
        const bool knownName = col.matches[static_cast<std::size_t>(col.topField)].kind == MatchKind::Exact;
        col.old = !knownName || newPrices;
    }

    std::vector<int> columnOf(fields.size(), -1);  // suggested here
    std::vector<bool> taken(columns.size(), false);
    std::vector<SuggestedPair> found;
    for (const auto& [f, c] : pairedColumns)
        if (c >= 0 && c < columnCount) taken[static_cast<std::size_t>(c)] = true;
    // A field's column, the clerk's or the one suggested here (-1: none known).
    const auto columnOfField = [&](int f) {
        if (f < 0) return -1;
        if (const auto it = pairedColumns.find(f); it != pairedColumns.end()) return it->second;
        return columnOf[static_cast<std::size_t>(f)];
    };
    const auto isFree = [&](int f) {
        return f >= 0 && !pairedColumns.contains(f) && columnOf[static_cast<std::size_t>(f)] < 0;
    };
    const auto titleOf = [&](int c) {
        return c < columnCount ? columns[static_cast<std::size_t>(c)].title : TrimUtf8(TitleAt(sheet, c, titleRow));
    };
    // `f` takes column `c` (in the sheet) that another field has: "與%s同一欄".
    const auto share = [&](int f, int c, int with) {
        columnOf[static_cast<std::size_t>(f)] = c;
        const std::string label = core::cp950::ToUtf8(fields[static_cast<std::size_t>(with)].label);
        found.push_back({f, c, titleOf(c), core::Big5("與" + label + "同一欄")});
    };
    const auto unpair = [&](int f) {
        columnOf[static_cast<std::size_t>(f)] = -1;
        std::erase_if(found, [&](const SuggestedPair& p) { return p.field == f; });
    };
    std::map<int, std::string> leftWhy;  // columns left on purpose, and why (UTF-8)

    // Every (field, column) whose title names the field, and names it best of all
    // fields, strongest first; each taken while field and column are both free.
    struct Candidate {
        double score;
        int field;
        int column;
    };
    std::vector<Candidate> candidates;
    for (int c = 0; c < columnCount; ++c) {
        const Column& col = columns[static_cast<std::size_t>(c)];
        if (col.blocked || col.old || taken[static_cast<std::size_t>(c)]) continue;
        for (int f = 0; f < fieldCount; ++f) {
            const double s = col.matches[static_cast<std::size_t>(f)].score;
            if (pairedColumns.contains(f) || s < kAccept || s < col.top) continue;
            candidates.push_back({s, f, c});
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(b.score, a.field, a.column) < std::tie(a.score, b.field, b.column);
    });
    for (const Candidate& k : candidates) {
        const auto f = static_cast<std::size_t>(k.field);
        const auto c = static_cast<std::size_t>(k.column);
        if (columnOf[f] >= 0 || taken[c]) continue;
        columnOf[f] = k.column;
        taken[c] = true;
        found.push_back(
            {k.field, k.column, columns[c].title, GroundOf(columns[c].matches[f], columns[c].title, fields[f])});
    }

    // The barcode by its cells, in a column whose title names no field.
    if (isFree(barcode)) {
        for (int c = 0; c < columnCount; ++c) {
            const Column& col = columns[static_cast<std::size_t>(c)];
            if (taken[static_cast<std::size_t>(c)] || col.blocked || col.top >= kAccept || !col.contents.barcodes())
                continue;
            columnOf[static_cast<std::size_t>(barcode)] = c;
            taken[static_cast<std::size_t>(c)] = true;
            found.push_back({barcode, c, col.title, core::Big5("內容是條碼")});
            break;
        }
    }

    // A sheet whose only code is its ISBN (or another column of EAN-13 codes): that
    // column is the product's code as well, when no other column's title names a
    // code.
    if (isFree(code)) {
        const int b = columnOfField(barcode);
        bool otherCode = false;
        for (int c = 0; c < columnCount && !otherCode; ++c) {
            const Column& col = columns[static_cast<std::size_t>(c)];
            if (c == b || col.blocked) continue;
            for (int f : {code, code2, barcode})
                if (f >= 0 && col.matches[static_cast<std::size_t>(f)].score >= kAccept) otherCode = true;
        }
        if (b >= 0 && b < columnCount && !otherCode) {
            const Column& col = columns[static_cast<std::size_t>(b)];
            const bool isbn = Contains(col.folded.all.text, U"isbn");
            if ((isbn || col.contents.ean13Codes()) && !col.contents.rowNumbers()) share(code, b, barcode);
        }
    }

    // Prices by the side of the sale. The retail-side columns (a price the shop
    // sells at), whoever paired them, and whether a supplier-side one is there.
    std::set<int> retail;
    bool supplier = columnOfField(cost) >= 0;
    for (int f : {store, list})
        if (const int c = columnOfField(f); c >= 0) retail.insert(c);
    for (int c = 0; c < columnCount; ++c) {
        const Column& col = columns[static_cast<std::size_t>(c)];
        if (col.blocked || col.old || col.top < kAccept) continue;
        const Side side = SideOf(fields, col.topField);
        if (side == Side::Retail) retail.insert(c);
        if (side == Side::Supplier) supplier = true;
    }
    // The one price the shop sells at is its store price (建議售價 or 定價 alone).
    if (isFree(store) && retail.size() == 1 && columnOfField(list) == *retail.begin())
        share(store, *retail.begin(), list);
    // Beside the shop's cost, the one retail price is the list price too.
    if (isFree(list) && supplier && retail.size() == 1 && columnOfField(store) == *retail.begin())
        share(list, *retail.begin(), store);
    // Contents confirm the sides: a store price lower than the cost in (nearly)
    // every row is no store price. Only the suggestion's own store price is
    // dropped; the clerk's pairs stand.
    const int costColumn = columnOfField(cost);
    const int storeColumn = columnOf[static_cast<std::size_t>(store < 0 ? 0 : store)];
    if (store >= 0 && storeColumn >= 0 && costColumn >= 0 && storeColumn != costColumn && storeColumn < sheet.columns &&
        costColumn < sheet.columns) {
        const auto [lower, compared] = LowerIn(sheet, storeColumn, costColumn, titleRow);
        if (compared > 0 && lower * 10 >= compared * 9) {
            unpair(store);
            if (columnOfField(list) == storeColumn && !pairedColumns.contains(list)) unpair(list);
            if (storeColumn < columnCount) taken[static_cast<std::size_t>(storeColumn)] = false;
            leftWhy[storeColumn] =
                "比第 " + std::to_string(costColumn + 1) + " 欄「" + titleOf(costColumn) + "」低，不會是門市售價";
        }
    }

    // Many sheets give one price for both: the member price then comes from the
    // store price's column, the clerk's or the one suggested here.
    if (vip >= 0 && store >= 0 && isFree(vip)) {
        const int c = columnOfField(store);
        if (c >= 0 && c < sheet.columns) share(vip, c, store);
    }

    // The columns whose titles name a field that are left unpaired, and why: the
    // clerk decides, nothing is guessed.
    if (left) {
        std::set<int> used;
        for (const auto& [f, c] : pairedColumns) used.insert(c);
        for (const SuggestedPair& p : found) used.insert(p.column);
        for (int c = 0; c < columnCount; ++c) {
            const Column& col = columns[static_cast<std::size_t>(c)];
            if (used.contains(c) || col.blocked || (col.top < kAccept && !col.old)) continue;
            std::string why;
            if (const auto it = leftWhy.find(c); it != leftWhy.end()) {
                why = it->second;
            } else if (col.old) {
                why = "調整前的價格";
            } else {
                const int f = col.topField;
                const std::string label = core::cp950::ToUtf8(fields[static_cast<std::size_t>(f)].label);
                const int at = columnOfField(f);
                why = at >= 0 ? label + "已關聯第 " + std::to_string(at + 1) + " 欄" : "無法確定是哪一個欄位";
            }
            left->push_back({c, col.title, core::Big5(why)});
        }
    }

    std::sort(found.begin(), found.end(),
              [](const SuggestedPair& a, const SuggestedPair& b) { return a.field < b.field; });
    return found;
}

}  // namespace workbench
