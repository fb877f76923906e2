// Templates against the file system: what loadFromFile refuses to read (files that
// are no templates at all), how saveToFile replaces a file (links, modes, read-only
// files, long names), and tables too wide for the packet's 16-bit data offset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>

#include "MappingTableTest.h"
#include "TableRows.h"
#include "core/Error.h"
#include "core/TemplateFile.h"
#include "core/WorkingTables.h"

namespace fs = std::filesystem;
using core::FieldKind;
using core::Table;

namespace {

class TemplateRobustnessTest : public MappingTableTest {
protected:
    void SetUp() override {
        MappingTableTest::SetUp();
        pair(0, "PROD_ID", "label", 3, "Code");
        pair(2, "PROD_NAME", "name", 4, "Name");
    }
    static mode_t ModeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // The files in `folder`, to see that no temporary file stays behind.
    static std::vector<std::string> Files(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> rows() const { return testing_support::Rows(map); }
    // What the current table saves as, through a file of its own.
    std::string savedBytes() {
        map.saveToFile(dir / "reference.cds");
        std::string bytes = Read(dir / "reference.cds");
        fs::remove(dir / "reference.cds");
        return bytes;
    }
};

// Files that are no templates are refused with a message naming them, without
// waiting and without reading them whole, and the table stays as it was.
TEST_F(TemplateRobustnessTest, FilesThatAreNoTemplatesAreRefused) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a FIFO with no writer",
         [](const fs::path& d) {
             fs::path p = d / "pipe.cds";
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             return p;
         },
         "Cannot open file \"%\". It is not a regular file."},
        {"a device that never ends", [](const fs::path&) { return fs::path("/dev/zero"); },
         "Cannot open file \"%\". It is not a regular file."},
        {"a folder",
         [](const fs::path& d) {
             fs::create_directory(d / "folder.cds");
             return d / "folder.cds";
         },
         "Cannot open file \"%\". Is a directory"},
        {"a sparse file of 65 MB",
         [](const fs::path& d) {
             fs::path p = d / "huge.cds";
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(::ftruncate(fd, off_t{65} << 20), 0);
             ::close(fd);
             return p;
         },
         "\"%\" is larger than 64 MB, too large for a template"},
    };
    const auto before = rows();
    for (const auto& c : cases) {
        const fs::path p = c.make(dir);
        std::string expected = c.says;
        expected.replace(expected.find('%'), 1, p.string());
        try {
            map.loadFromFile(p);
            ADD_FAILURE() << c.what << " was read";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.message(), "CDS_DataMaping: " + expected) << c.what;
        }
        EXPECT_TRUE(map.active()) << c.what;
        EXPECT_EQ(rows(), before) << c.what;
    }
}

// 300 fields with long names: the descriptors end beyond what the 16-bit data
// offset can say, so the packet goes without it and still reads back whole.
TEST_F(TemplateRobustnessTest, ATableOfThreeHundredFieldsReadsBackEqual) {
    Table wide("CDS_Wide");
    const FieldKind kinds[] = {FieldKind::ftString, FieldKind::ftInteger, FieldKind::ftFloat};
    for (int i = 0; i < 300; ++i) {
        std::string name = "F" + std::to_string(i) + "_";
        name.append(230, static_cast<char>('a' + i % 26));
        wide.addField(name, kinds[i % 3], i % 3 == 0 ? 10 + i : 0);
    }
    wide.createDataSet();
    for (int r = 0; r < 4; ++r) {
        wide.append();
        for (int i = 0; i < 300; ++i) {
            if ((i + r) % 7 == 0) continue;  // some nulls
            const auto& f = wide.field(i);
            if (f.kind() == FieldKind::ftString)
                wide.setString(f, "row " + std::to_string(r) + " field " + std::to_string(i));
            if (f.kind() == FieldKind::ftInteger) wide.setInteger(f, r * 1000 - i);
            if (f.kind() == FieldKind::ftFloat) wide.setFloat(f, r + i / 8.0);
        }
        wide.post();
    }
    wide.saveToFile(dir / "wide.cds");
    const std::string bytes = Read(dir / "wide.cds");
    ASSERT_GT(bytes.size(), 0x10000u);
    EXPECT_EQ(bytes[18] & 2, 0) << "a data offset was written that cannot hold the rows' place";

    Table back("CDS_Wide");
    back.loadFromFile(dir / "wide.cds");
    ASSERT_EQ(back.fieldCount(), 300);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(back.field(i).name(), wide.field(i).name()) << i;
        EXPECT_EQ(back.field(i).kind(), wide.field(i).kind()) << i;
        EXPECT_EQ(back.field(i).size(), wide.field(i).size()) << i;
    }
    EXPECT_EQ(testing_support::Rows(back), testing_support::Rows(wide));
    EXPECT_EQ(back.recordCount(), 4);

    // A small template keeps the data offset, as the files people have do.
    EXPECT_EQ(savedBytes()[18], 3);
}

// More fields than a template may hold would save a file that does not read back;
// the save is refused and the old file stays.
TEST_F(TemplateRobustnessTest, ATableOfMoreThan1024FieldsIsNotSaved) {
    Table wide("CDS_Wide");
    for (int i = 0; i < 1025; ++i) wide.addField("F" + std::to_string(i), FieldKind::ftInteger);
    wide.createDataSet();
    Write(dir / "wide.cds", "old");
    try {
        wide.saveToFile(dir / "wide.cds");
        ADD_FAILURE() << "saved";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.message(), "CDS_Wide: Cannot create file \"" + (dir / "wide.cds").string() +
                                   "\". The table cannot be written: a template holds 1 to 1024 fields, not 1025.");
    }
    EXPECT_EQ(Read(dir / "wide.cds"), "old");
    EXPECT_EQ(Files(dir), std::vector<std::string>{"wide.cds"});
}

// How a save replaces what is at the path it is given.
TEST_F(TemplateRobustnessTest, SavingOverAFileKeepsWhatItIs) {
    struct Case {
        const char* what;
        // Makes what is there before the save; gives the path to save to.
        std::function<fs::path(const fs::path&)> before;
        // Checks what is there after it (the save went through).
        std::function<void(const fs::path&, const std::string&)> after;
    };
    const std::vector<Case> cases = {
        {"a symbolic link stays a link and its target gets the template",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             Write(d / "real" / "t.cds", "old");
             fs::create_symlink("real/t.cds", d / "link.cds");
             return d / "link.cds";
         },
         [](const fs::path& d, const std::string& saved) {
             EXPECT_TRUE(fs::is_symlink(d / "link.cds"));
             EXPECT_EQ(fs::read_symlink(d / "link.cds"), fs::path("real/t.cds"));
             EXPECT_EQ(Read(d / "real" / "t.cds"), saved);
             EXPECT_EQ(Files(d / "real"), std::vector<std::string>{"t.cds"});
             EXPECT_EQ(Files(d), (std::vector<std::string>{"link.cds", "real"}));
         }},
        {"a link to a link to nothing yet creates the last one's target",
         [](const fs::path& d) {
             fs::create_symlink(d / "new.cds", d / "second.cds");
             fs::create_symlink("second.cds", d / "first.cds");
             return d / "first.cds";
         },
         [](const fs::path& d, const std::string& saved) {
             EXPECT_TRUE(fs::is_symlink(d / "first.cds"));
             EXPECT_TRUE(fs::is_symlink(d / "second.cds"));
             EXPECT_EQ(Read(d / "new.cds"), saved);
         }},
        {"mode 0600 is kept",
         [](const fs::path& d) {
             Write(d / "private.cds", "old");
             EXPECT_EQ(::chmod((d / "private.cds").c_str(), 0600), 0);
             return d / "private.cds";
         },
         [](const fs::path& d, const std::string& saved) {
             EXPECT_EQ(ModeOf(d / "private.cds"), 0600u);
             EXPECT_EQ(Read(d / "private.cds"), saved);
         }},
        {"mode 0664 is kept",
         [](const fs::path& d) {
             Write(d / "shared.cds", "old");
             EXPECT_EQ(::chmod((d / "shared.cds").c_str(), 0664), 0);
             return d / "shared.cds";
         },
         [](const fs::path& d, const std::string&) { EXPECT_EQ(ModeOf(d / "shared.cds"), 0664u); }},
        {"a name of 250 bytes is saved and read back",
         [](const fs::path& d) { return d / (std::string(246, 'n') + ".cds"); },
         [](const fs::path& d, const std::string& saved) {
             const fs::path p = d / (std::string(246, 'n') + ".cds");
             EXPECT_EQ(p.filename().string().size(), 250u);
             EXPECT_EQ(Read(p), saved);
             Table back("CDS_DataMaping");
             back.loadFromFile(p);
             EXPECT_EQ(testing_support::Rows(back).size(), 2u);
             EXPECT_EQ(Files(d).size(), 1u);
         }},
        {"a name of 255 bytes is saved", [](const fs::path& d) { return d / (std::string(251, 'm') + ".cds"); },
         [](const fs::path& d, const std::string& saved) {
             EXPECT_EQ(Read(d / (std::string(251, 'm') + ".cds")), saved);
         }},
    };
    const std::string saved = savedBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path p = c.before(dir);
        map.saveToFile(p);
        c.after(dir, saved);
    }
}

// A file whose mode bits keep the user from writing it is not replaced; for its
// owner the owner's bits count, whatever the group's and others' say. The bits are
// asked for the superuser too, so this holds as root and as any other user.
TEST_F(TemplateRobustnessTest, AReadOnlyFileIsRefused) {
    for (const mode_t mode : {0444, 0400, 0466, 0544}) {
        SCOPED_TRACE(mode);
        const fs::path p = dir / "locked.cds";
        fs::remove(p);
        Write(p, "old");
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        try {
            map.saveToFile(p);
            ADD_FAILURE() << "a read-only file was replaced";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), core::ErrorKind::FCreateError);
            EXPECT_EQ(e.message(), "CDS_DataMaping: Cannot create file \"" + p.string() + "\". The file is read-only.");
        }
        EXPECT_EQ(Read(p), "old");
        EXPECT_EQ(ModeOf(p), mode);
        EXPECT_EQ(Files(dir), std::vector<std::string>{"locked.cds"});
    }
}

// A save never replaces what is not a regular file: a FIFO, or a folder.
TEST_F(TemplateRobustnessTest, SavingOverWhatIsNoFileIsRefused) {
    ASSERT_EQ(::mkfifo((dir / "pipe.cds").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.cds");
    for (const char* name : {"pipe.cds", "folder.cds"}) {
        try {
            map.saveToFile(dir / name);
            ADD_FAILURE() << name << " was replaced";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.message(), "CDS_DataMaping: Cannot create file \"" + (dir / name).string() +
                                       "\". It is not a regular file.");
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.cds"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.cds"));
    EXPECT_EQ(Files(dir), (std::vector<std::string>{"folder.cds", "pipe.cds"}));
}

// The template seeds of the fuzz target read, and save again as the same bytes,
// but for the properties and the data offset: a small table gets the offset back.
TEST_F(TemplateRobustnessTest, TheFuzzSeedsReadAndSaveAlike) {
    struct Case {
        const char* file;
        int fields;
        int rows;
        char savedProperties;
    };
    const fs::path seeds = fs::path(ITEMFEED_SOURCE_DIR) / "fuzz/corpus/template";
    for (const Case& c : {Case{"wide-300-fields.cds", 300, 2, 1}, Case{"no-data-offset.cds", 5, 2, 3}}) {
        SCOPED_TRACE(c.file);
        Table t("CDS_Seed");
        t.loadFromFile(seeds / c.file);
        EXPECT_EQ(t.fieldCount(), c.fields);
        EXPECT_EQ(t.recordCount(), c.rows);
        t.saveToFile(dir / c.file);
        const std::string seed = Read(seeds / c.file), saved = Read(dir / c.file);
        ASSERT_EQ(saved.size(), seed.size());
        EXPECT_EQ(saved[18], c.savedProperties);
        EXPECT_EQ(saved.substr(0, 18), seed.substr(0, 18));
        EXPECT_EQ(saved.substr(24), seed.substr(24));
    }
}

}  // namespace
