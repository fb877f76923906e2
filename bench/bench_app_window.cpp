// DBGrid1 with many staged records, in the real window: staging with the display
// suspended and resumed, scrolling, paging and live appends. Run by hand, e.g.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_app_window [records] [suspend 0|1]
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QtTest/QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/window/Appearance.h"
#include "app/window/FrmItemfeed.h"
#include "app/window/Grids.h"
#include "app/window/TableModel.h"
#include "app/workbench/Workbench.h"

// One timer is restarted at every phase boundary, so staging, resume with paint, scrolling, paging
// and live appends follow each other without gaps and each printed figure covers its own phase.
// The rows go into the workbench's product table and are painted by the form's DBGrid1. The
// staging table must exist before the form is built, and the workbench is declared first so that
// it outlives the form.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    window::UseProgramFont();
    workbench::Workbench wb;
    wb.createStagingTable();
    TFormItemfeed form(wb, nullptr);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    core::Table& p = wb.tables().product;
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const bool suspended = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    // The fields are looked up once, before the timer starts, so the staging figure holds appends,
    // sets and posts but no search by name.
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
    const qint64 staged = t.restart();
    if (suspended) p.enableControls();
    // Pending events are handled before the forced repaint, so work that was queued while staging
    // counts towards the resume figure.
    QApplication::processEvents();
    form.DBGrid1->repaint();
    const qint64 resumed = t.restart();

    QScrollBar* bar = form.DBGrid1->verticalScrollBar();
    for (int k = 0; k < 200; ++k) {
        // Spreads 200 positions over the whole range: with a maximum of 1000, k = 50 goes to 250,
        // and the last step stops at 995.
        bar->setValue(bar->maximum() * k / 200);
        form.DBGrid1->viewport()->repaint();
    }
    const qint64 scrolled = t.restart();
    for (int k = 0; k < 200; ++k) {
        QTest::keyClick(form.DBGrid1, Qt::Key_PageDown);
        // repaint() draws at once, whereas update() could merge several steps into one paint and
        // make paging look cheaper.
        form.DBGrid1->viewport()->repaint();
    }
    const qint64 paged = t.restart();
    p.last();
    QApplication::processEvents();
    for (int k = 0; k < 100; ++k) {
        p.append();
        p.setString(id, "X" + std::to_string(k));
        p.setFloat(price, 1);
        p.setFloat(vip, 1);
        p.post();
    }
    QApplication::processEvents();
    const qint64 appended = t.elapsed();

    std::printf(
        "rows %d (display %s while staging): stage %lld ms, resume + paint %lld ms, "
        "200 scrolls %lld ms (%.2f ms each), 200 PageDown %lld ms, 100 live appends %lld ms\n",
        form.DBGrid1->model()->rowCount(), suspended ? "suspended" : "live", static_cast<long long>(staged),
        static_cast<long long>(resumed), static_cast<long long>(scrolled), static_cast<double>(scrolled) / 200.0,
        static_cast<long long>(paged), static_cast<long long>(appended));
    return 0;
}
