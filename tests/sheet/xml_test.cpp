// The XML and zip layer under the xlsx, ods and SpreadsheetML readers, and the cell
// values they share: the fast scanner must give exactly the events expat gives, or
// hand the document over to expat; zip entries are found leniently and read within
// their limits; ISO dates and numbers become the values the readers hand on.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Samples.h"
#include "XmlEventLog.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/CellValues.h"
#include "sheet/Xml.h"
#include "sheet/Zip.h"
#include "zip_formats_support.h"

namespace {

using sheet::xml::Engine;

using xml_events::Recorder;

// The log says what was read and the restart count says who read it. A handover produces the same
// log as expat by design, so only the count can show that the fast scanner gave up.
struct Outcome {
    std::string log;  // events, or "error: message"
    int restarts = 0;
};

// Turns a thrown core::Error into a log starting with "error: ", so a failed parse compares as a
// plain string like a successful one. Events recorded before the failure are dropped, but the
// restart count is kept on both paths.
Outcome Parse(const std::string& doc, Engine engine, const std::string& stopAt = "") {
    // Declared outside the try so that the catch block can still read its restart count.
    Recorder r;
    r.stopAt = stopAt;
    try {
        sheet::xml::ParseDocument(doc, r, "the document", engine);
    } catch (const core::Error& e) {
        return {"error: " + std::string(e.what()), r.restarts};
    }
    return {r.done(), r.restarts};
}

// Documents the fast scanner reads itself.
const char* const kFastDocs[] = {
    "<a/>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<x:a xmlns:x=\"u\" b='1' c=\"2\"><x:b/>t</x:a>",
    "\xEF\xBB\xBF<a>caf\xC3\xA9 \xE8\xA8\xB1 \xF0\x9F\x98\x80</a>",
    "<a v=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x8A31;\">&lt;b&gt; &amp; &#10;&#xD;</a>",
    "<a v=\"x\ty\nz\r\nw\rq\">line\r\nnext\rlast\n</a>",
    "<!-- first --><?pi data?><a><!-- in - side --><![CDATA[<raw> & ]] ]]>x<?p q?></a><!-- after -->\n",
    "<a  b = \"1\"\n c\t=\t'x>y' ><b></b ></a >",
    "<a>]]&gt; ] ]] &#93;]></a>",
    "<r><c r=\"A1\" t=\"s\"><v>12</v></c><c r=\"B1\"><v>1.5</v></c></r>",
};

TEST(XmlScanner, GivesTheEventsExpatGives) {
    for (const char* doc : kFastDocs) {
        SCOPED_TRACE(doc);
        const Outcome fast = Parse(doc, Engine::Fast);
        const Outcome expat = Parse(doc, Engine::Expat);
        EXPECT_EQ(fast.log, expat.log);
        EXPECT_EQ(fast.restarts, 0);
        // Two engines failing with the same message would also give equal logs, so an error is
        // ruled out separately. rfind with position 0 matches only at the very start, which makes
        // it a prefix test.
        EXPECT_EQ(fast.log.rfind("error", 0), std::string::npos) << fast.log;
    }
}

// Documents it hands over to expat: what expat says (events or its error) counts,
// and the handler was told to start again.
const char* const kHandedOver[] = {
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
    "<?xml version=\"1.0\" encoding=\"big5\"?><a>\xB3\x5C\xA5\x5C</a>",
    "\xFF\xFE<\0a\0/\0>\0",
    "<!DOCTYPE a><a/>",
    "<a>&unknown;</a>",
    "<a><b></a></b>",
    "<a b=\"1\" b=\"2\"/>",
    "<a b=\"1\"c=\"2\"/>",
    "<a b=\"<\"/>",
    "<a>\x01</a>",
    "<a>\xC3</a>",
    "<a>\xED\xA0\x80</a>",
    "<a>]]></a>",
    "<a><!-- x -- y --></a>",
    "<a/><b/>",
    "<a>",
    "text<a/>",
    "<a><?xml version=\"1.0\"?></a>",
    "<a>&#0;</a>",
    "<1a/>",
    "",
};

TEST(XmlScanner, ReadsAnOfficeRootWithItsManyNamespaces) {
    std::string doc = "<office:document-content";
    // Declares n0 to n59 on the root; the child n1:a then uses one of them.
    for (int i = 0; i < 60; ++i) doc += " xmlns:n" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
    doc += "><n1:a/></office:document-content>";
    const Outcome fast = Parse(doc, Engine::Fast);
    EXPECT_EQ(fast.restarts, 0);
    EXPECT_EQ(fast.log, Parse(doc, Engine::Expat).log);
}

TEST(XmlScanner, HandsEverythingElseToExpat) {
    for (const char* doc : kHandedOver) {
        // The UTF-16 entry contains NUL bytes, so a length count would stop after three bytes. Its
        // real size is 10: the two-byte mark and four two-byte characters. Another entry starting
        // with \xFF would also be cut to 10 bytes, so it would need its own length.
        const std::string text(doc, doc[0] == '\xFF' ? 10 : std::char_traits<char>::length(doc));
        SCOPED_TRACE(text);
        const Outcome fast = Parse(text, Engine::Fast);
        const Outcome expat = Parse(text, Engine::Expat);
        EXPECT_EQ(fast.log, expat.log);
        // Exactly one restart: equal logs alone would not show that the handover took place.
        EXPECT_EQ(fast.restarts, 1);
    }
    // Two of them are well-formed in their declared encoding: expat reads them.
    EXPECT_EQ(Parse(kHandedOver[0], Engine::Fast).log, "<a>\ntext[caf\xC3\xA9]\n</a>\n");
    // Indexes 0 and 1 depend on the order of kHandedOver. Both Big5 characters here have 0x5C, the
    // ASCII backslash, as their second byte, so decoding byte by byte would leave backslashes in
    // the text.
    EXPECT_EQ(Parse(kHandedOver[1], Engine::Fast).log, "<a>\ntext[\xE8\xA8\xB1\xE5\x8A\x9F]\n</a>\n");
    // The words "the document" in the message are the name Parse passes to ParseDocument.
    EXPECT_EQ(Parse("<a>&bad;</a>", Engine::Fast).log,
              "error: the document is not well-formed XML (line 1: undefined entity)");
}

TEST(XmlScanner, StopsWhenTheHandlerHasWhatItNeeds) {
    // The end of this document is malformed, since <broken> is never closed. A log without an
    // error therefore shows that the engine did not read on after the stop at b.
    const std::string doc = "<a><b/><c>never seen</c><broken></a>";
    for (Engine engine : {Engine::Fast, Engine::Expat})
        EXPECT_EQ(Parse(doc, engine, "b").log, "<a>\n<b>\n</b>\n");  // <b/> ends in its own token
}

TEST(XmlScanner, StreamsLargeZipEntriesInPieces) {
    // Tokens cut at every buffer boundary: long attribute values, long texts,
    // references and multibyte characters across the 256 KB reads.
    std::string doc = "<?xml version=\"1.0\"?><r>";
    // The filler lengths repeat with periods 7 and 13, so their combination recurs only every 91
    // records and the buffer boundaries fall at varying places within a record.
    for (int i = 0; i < 20000; ++i) {
        doc += "<c r=\"" + std::to_string(i) + "\" v=\"&amp;\xE8\xA8\xB1" +
               std::string(static_cast<std::size_t>(i % 7), 'x') + "\">t&lt;\xE5\x8A\x9F" +
               std::string(static_cast<std::size_t>(i % 13), 'y') + "</c>";
        // Ten records get this element. A run of 300000 bytes is longer than one 256 KB read
        // (262144 bytes), so both the attribute value and the text must span a boundary wherever
        // they start.
        if (i % 2000 == 0) doc += "<big a=\"" + std::string(300000, 'q') + "\">" + std::string(300000, 'p') + "</big>";
    }
    doc += "</r>";
    const std::string bytes = zip_formats::MakeZip({{"d.xml", doc}});
    sheet::zip::Archive archive(bytes, "test");
    Recorder fast, expat;
    sheet::xml::ParseEntry(archive, archive.find("d.xml"), fast, "d", sheet::zip::kMaxEntryBytes, Engine::Fast);
    sheet::xml::ParseEntry(archive, archive.find("d.xml"), expat, "d", sheet::zip::kMaxEntryBytes, Engine::Expat);
    EXPECT_EQ(fast.restarts, 0);
    EXPECT_EQ(fast.done(), expat.done());
}

TEST(XmlScanner, ReadsTheRealSamplesWithoutExpat) {
    ITEMFEED_REQUIRE_SAMPLES();
    // A part the fast scanner hands over still reads right, only slower: make sure
    // the parts real office programs write are never handed over.
    int parts = 0;
    for (const auto& file : std::filesystem::directory_iterator(testing_support::SampleSheets())) {
        const std::string ext = file.path().extension().string();
        if (ext != ".xlsx" && ext != ".ods") continue;
        const std::string bytes = zip_formats::FileBytes(file.path());
        sheet::zip::Archive archive(bytes, "test");
        for (const char* name : {"content.xml", "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml",
                                 "xl/worksheets/sheet2.xml", "xl/workbook.xml", "xl/styles.xml"}) {
            // The list mixes the part names of both formats, so misses are expected: a negative
            // index means the archive has no such entry, and it is skipped.
            const auto index = archive.find(name);
            if (index < 0) continue;
            SCOPED_TRACE(file.path().filename().string() + ": " + name);
            Recorder fast, expat;
            sheet::xml::ParseEntry(archive, index, fast, name, sheet::zip::kMaxEntryBytes, Engine::Fast);
            sheet::xml::ParseEntry(archive, index, expat, name, sheet::zip::kMaxEntryBytes, Engine::Expat);
            EXPECT_EQ(fast.restarts, 0);
            EXPECT_EQ(fast.done(), expat.done());
            ++parts;
        }
    }
    // Guards against an empty pass: with no matching files or entries the loops above would check
    // nothing and still succeed.
    EXPECT_GE(parts, 15);
}

TEST(XmlValues, IsoDatesBecomeSerialsOfThe1900System) {
    struct Case {
        const char* text;
        double serial;  // NaN: no date
    };
    const double no = std::nan("");
    // A time zone offset is accepted but does not shift the result: 12:00:00+08:00 stays at .5.
    // Serial 60 is skipped between 1900-02-28 (59) and 1900-03-01 (61), and both 1899-12-30 and
    // 1899-12-31 have the whole part 0.
    const Case cases[] = {
        {"2024-03-01", 45352},
        {"2024-03-01T12:00:00", 45352.5},
        {"2024-03-01 06:00", 45352.25},
        {"2024-03-01T12:00:00.500Z", 45352.5 + 0.5 / 86400},
        {"2024-03-01T12:00:00+08:00", 45352.5},
        {"1900-03-01", 61},
        {"1900-02-28", 59},  // Excel's serials below its 1900-02-29 are one lower
        {"1900-01-01", 1},
        {"1899-12-31T12:00:00", 0.5},  // SpreadsheetML's time of day alone
        {"1899-12-30", 0},
        {"T06:00:00", 0.25},
        {"18:00:00", 0.75},
        {"2023-02-29", no},
        {"2024-13-01", no},
        {"2024-03-01T25:00:00", no},
        {"2024/03/01", no},
        {"1.5", no},
        {"", no},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto serial = sheet::ParseIsoDate(c.text);
        // NaN is not equal even to itself, so the marker has to be found with isnan and not with
        // ==.
        if (std::isnan(c.serial)) {
            EXPECT_FALSE(serial.has_value());
        } else {
            // An assertion and not an expectation, because the next line dereferences the
            // optional; a failure here ends the whole test, including the remaining cases.
            ASSERT_TRUE(serial.has_value());
            // The tolerance is in days, about 0.09 ms, fine enough to see the half second case,
            // which adds only about 5.8e-6.
            EXPECT_NEAR(*serial, c.serial, 1e-9);
        }
    }
}

TEST(XmlValues, Cp950ByLookUpIsTheConvertersOwn) {
    // Every BMP character alone, then all of them in one text, then texts the
    // look-up leaves to the converter (malformed UTF-8) and characters past the BMP.
    std::string all;
    // Encodes one code point as UTF-8, six bits per trailing byte: 0x8A31 gives E8, A8, B1. It
    // does not reject surrogates, so the loop below has to skip them.
    auto utf8 = [](std::uint32_t cp) {
        std::string u;
        if (cp < 0x80) {
            u += static_cast<char>(cp);
        } else if (cp < 0x800) {
            u += static_cast<char>(0xC0 | (cp >> 6));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            u += static_cast<char>(0xE0 | (cp >> 12));
            u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            u += static_cast<char>(0xF0 | (cp >> 18));
            u += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return u;
    };
    // Checked first, because the comparisons below say little about the look-up if its table is
    // not in use.
    EXPECT_TRUE(sheet::Cp950TableInUse());
    int differences = 0;
    for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
        // Surrogates are not characters, and their three-byte forms are malformed UTF-8; one of
        // them is tried among the texts below.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string u = utf8(cp);
        all += u;
        std::string ours;
        sheet::AppendCp950(ours, u);
        // The count rises only on a mismatch, and only the first four are reported one by one, so
        // a broken table does not flood the output; the total is checked after the loop.
        if (ours != core::cp950::FromUtf8(u) && ++differences < 5) ADD_FAILURE() << "U+" << std::hex << cp;
    }
    EXPECT_EQ(differences, 0);
    // The malformed texts are a cut-off sequence, an overlong slash and an encoded surrogate. The
    // first literal is split because a hex escape takes every hex digit that follows: "\xB1b"
    // would swallow the b.
    for (const std::string& text : {all,
                                    std::string("a\xE8\xA8\xB1"
                                                "b\xF0\x9F\x98\x80"
                                                "c"),
                                    std::string("\xE8\xA8"), std::string("x\xC0\xAFy\xE8\xA8\xB1"),
                                    std::string("\xED\xA0\x80z"), utf8(0x10FFFF) + utf8(0x20000)}) {
        // Starting with text in the string shows that the function appends and does not overwrite.
        std::string ours = "prefix";
        sheet::AppendCp950(ours, text);
        EXPECT_EQ(ours, "prefix" + core::cp950::FromUtf8(text));
    }
}

TEST(XmlValues, NumbersAsTheCellsWriteThem) {
    EXPECT_EQ(sheet::ParseNumber(" 1.5E-5 "), 1.5e-5);
    EXPECT_EQ(sheet::ParseNumber("+12"), 12);
    EXPECT_EQ(sheet::ParseNumber("-0.25"), -0.25);
    // Too small and too large differ: an underflow becomes 0, while the overflow on the next line
    // gives no value.
    EXPECT_EQ(sheet::ParseNumber("1e-400"), 0);
    EXPECT_FALSE(sheet::ParseNumber("1e400").has_value());
    // The whole text must be a number; a valid beginning is not enough.
    EXPECT_FALSE(sheet::ParseNumber("12abc").has_value());
    EXPECT_FALSE(sheet::ParseNumber("").has_value());
    EXPECT_FALSE(sheet::ParseNumber("1,5").has_value());
}

TEST(ZipArchive, FindsEntriesLenientlyAndBoundsTheirSize) {
    // The stored names differ from the ones looked up in their backslash, letter case and leading
    // slash.
    const std::string bytes =
        zip_formats::MakeZip({{"xl\\Workbook.XML", "<w/>"}, {"/content.xml", std::string(5000, 'c')}});
    sheet::zip::Archive archive(bytes, "test");
    EXPECT_GE(archive.find("xl/workbook.xml"), 0);
    EXPECT_GE(archive.find("content.xml"), 0);
    EXPECT_LT(archive.find("styles.xml"), 0);
    EXPECT_EQ(archive.read(archive.find("xl/workbook.xml"), 100), "<w/>");
    // The entry holds 5000 bytes, more than the 4096 allowed. The message gives the name as
    // stored, with its leading slash, not as it was asked for.
    EXPECT_EQ(zip_formats::ErrorOf([&] { archive.read(archive.find("content.xml"), 4096); }),
              "damaged test file: the entry /content.xml is larger than 4096 bytes");
}

TEST(ZipArchive, DamagedEntriesAreReported) {
    // With a five-letter name the data starts at byte 35, so changing bytes 40 to 59 leaves the
    // header and name intact and the entry can still be found. XOR with a nonzero value is certain
    // to change each byte.
    std::string bytes = zip_formats::MakeZip({{"a.xml", std::string(100000, 'a') + "<x/>"}});
    // Spoil the deflated data after the local header (30 bytes and the name).
    for (std::size_t i = 40; i < 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    sheet::zip::Archive archive(bytes, "test");
    // The limit of 1048576 bytes is well above the entry's 100004, so the size check cannot be
    // what fails here.
    const std::string error = zip_formats::ErrorOf([&] { archive.read(archive.find("a.xml"), 1 << 20); });
    // Only the beginning is compared, leaving the reason in the parentheses open.
    EXPECT_EQ(error.rfind("damaged test file: the entry a.xml is damaged (", 0), 0u) << error;
}

}  // namespace
