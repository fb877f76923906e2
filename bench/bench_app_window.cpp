// DBGrid1 with many staged records, in the real window: staging with the display
// suspended and resumed, scrolling, paging and live appends. Run by hand, e.g.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_app_window [records] [suspend 0|1]
//
// With --import, a whole import through the window's own buttons instead: the
// 15-column CSV of bench_app_import read (SpeedButton1), its columns paired,
// converted (SpeedButton6), checked (檢查) and written (SpeedButton7) into an
// empty embedded database, each step followed by the window's redraw; after
// each, its time, the process's peak memory so far (VmHWM), its resident memory
// now and the C library's heap in use now.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_app_window --import [rows]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QtTest/QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ImportBench.h"
#include "app/window/Appearance.h"
#include "app/window/FrmItemfeed.h"
#include "app/window/Grids.h"
#include "app/window/TableModel.h"
#include "app/workbench/Workbench.h"
#include "core/ImportReport.h"

namespace {

namespace fs = std::filesystem;

// Returns 0 only when the number of products written equals rows. The scratch directory carries
// the process id, so two runs at once do not share a database.
int ImportThroughTheWindow(int rows) {
    const fs::path dir = fs::temp_directory_path() / ("itemfeed-bench-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!import_bench::MakeDatabase(dir)) return 1;
    // Set before the workbench and the form exist, so that lookups through the XDG variables land
    // in the scratch directory and not in the user's own settings and data.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const fs::path sheet = dir / "sheet.csv";
    import_bench::WriteSheet(sheet, rows);
    std::printf("%d rows x 15 columns through the window, into an empty embedded database (forced writes on)\n", rows);
    std::printf("%-22s %9s %10s %10s %10s %11s\n", "step", "seconds", "peak MB", "now MB", "heap MB", "peak B/row");

    import_bench::SilentPrompts prompts;
    // Declared outside the block because it is still needed after the workbench and its report are
    // gone.
    int written = 0;
    {
        workbench::Workbench wb;
        TFormItemfeed form(wb, &prompts);
        bool failed = false;
        // Times one step together with the event processing and repaint it causes. A step that
        // raises an error still prints its line; the later ones then return at once.
        const auto step = [&](const char* name, const std::function<void()>& body) {
            if (failed) return;
            const auto t0 = std::chrono::steady_clock::now();
            body();
            QApplication::processEvents();
            form.repaint();
            // The peak never falls, so the bytes per row are cumulative over the steps: a 400 MB
            // peak with 200000 rows prints 400 * 1048576 / 200000, about 2097.
            const double peak = import_bench::StatusMegabytes("VmHWM");
            std::printf("%-22s %9.2f %10.0f %10.0f %10.0f %11.0f\n", name,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), peak,
                        import_bench::StatusMegabytes("VmRSS"), import_bench::HeapMegabytes(),
                        peak * 1024 * 1024 / rows);
            std::fflush(stdout);
            if (prompts.errors) failed = true;
        };
        step("connect and show", [&] {
            wb.connect(dir / "itemfeed", prompts);
            form.show();
            if (!QTest::qWaitForWindowExposed(&form)) failed = true;
        });
        step("read sheet", [&] {
            // No suggested pairs: the bench pairs each column itself.
            prompts.yes = false;
            prompts.fileName = sheet.string();
            form.SpeedButton1Click();
            prompts.yes = true;
            // Every staging field gets a source column. The modulo wraps round when there are more
            // fields than columns: with a column count of 15, field 15 takes column 0 again and
            // field 16 column 1.
            for (int p = 0; p < core::kStagingFieldCount; ++p) {
                wb.tables().gridCol.moveTo(p);
                wb.selectSourceColumn(p % wb.grid().ColCount(), prompts);
                wb.pairCurrentColumns(prompts);
            }
        });
        step("confirmed conversion", [&] { form.SpeedButton6Click(); });
        step("check", [&] { form.CheckButtonClick(); });
        step("write and its report", [&] {
            form.SpeedButton7Click();
            // Read here because the report belongs to the workbench, which the end of the block
            // destroys.
            written = wb.report().count(core::Outcome::Written);
        });
    }
    std::printf("whole import: peak %.0f MB (%.0f bytes a row), %d products written\n",
                import_bench::StatusMegabytes("VmHWM"), import_bench::StatusMegabytes("VmHWM") * 1024 * 1024 / rows,
                written);
    // Runs after the block has destroyed the form and then the workbench, so neither is still
    // using the directory.
    fs::remove_all(dir);
    // If an earlier step failed, the write was skipped and written is still 0, which gives exit
    // code 1 for any positive row count.
    return written == rows ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    window::UseProgramFont();
    if (argc > 1 && std::string(argv[1]) == "--import")
        return ImportThroughTheWindow(argc > 2 ? std::atoi(argv[2]) : 200000);
    workbench::Workbench wb;
    wb.createStagingTable();
    TFormItemfeed form(wb, nullptr);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    core::Table& p = wb.tables().product;
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    // Suspended unless the second argument converts to 0.
    const bool suspended = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    // The fields are looked up once, which keeps the search by name out of the timed loop.
    const core::Field& id = p.fieldByName("PROD_ID");
    const core::Field& name = p.fieldByName("PROD_NAME");
    const core::Field& price = p.fieldByName("PSALE_PRICE");
    const core::Field& vip = p.fieldByName("VIP_PRICE");

    QElapsedTimer t;
    t.start();
    if (suspended) p.disableControls();
    for (int i = 0; i < n; ++i) {
        p.append();
        p.setString(id, "P" + std::to_string(i));
        p.setString(name, "Name of product " + std::to_string(i));
        p.setFloat(price, i * 0.5);
        p.setFloat(vip, i * 0.4);
        p.post();
    }
    // restart() returns the elapsed time and begins the next phase in one call, so the resume
    // below is charged to the second figure, not to staging.
    const qint64 staged = t.restart();
    if (suspended) p.enableControls();
    QApplication::processEvents();
    form.DBGrid1->repaint();
    const qint64 resumed = t.restart();

    QScrollBar* bar = form.DBGrid1->verticalScrollBar();
    for (int k = 0; k < 200; ++k) {
        // Spreads 200 positions evenly from the top: with a maximum of 100000 the bar moves by 500
        // and stops at 99500.
        bar->setValue(bar->maximum() * k / 200);
        // An immediate repaint, since update requests could be merged and fewer than 200 paints
        // measured.
        form.DBGrid1->viewport()->repaint();
    }
    const qint64 scrolled = t.restart();
    for (int k = 0; k < 200; ++k) {
        QTest::keyClick(form.DBGrid1, Qt::Key_PageDown);
        form.DBGrid1->viewport()->repaint();
    }
    const qint64 paged = t.restart();
    // The jump to the last record counts towards the append time, as the timer is already running.
    p.last();
    QApplication::processEvents();
    // The display is live here in both modes, while queued events wait for the single
    // processEvents() after the loop.
    for (int k = 0; k < 100; ++k) {
        p.append();
        p.setString(id, "X" + std::to_string(k));
        p.setFloat(price, 1);
        p.setFloat(vip, 1);
        p.post();
    }
    QApplication::processEvents();
    const qint64 appended = t.elapsed();

    // The row count comes from the grid's model after the live appends, not from n.
    std::printf(
        "rows %d (display %s while staging): stage %lld ms, resume + paint %lld ms, "
        "200 scrolls %lld ms (%.2f ms each), 200 PageDown %lld ms, 100 live appends %lld ms\n",
        form.DBGrid1->model()->rowCount(), suspended ? "suspended" : "live", static_cast<long long>(staged),
        static_cast<long long>(resumed), static_cast<long long>(scrolled), static_cast<double>(scrolled) / 200.0,
        static_cast<long long>(paged), static_cast<long long>(appended));
    return 0;
}
