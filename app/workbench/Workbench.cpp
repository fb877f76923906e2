#include "app/workbench/Workbench.h"

#include <algorithm>
#include <exception>

#include "app/workbench/Columns.h"
#include "core/Error.h"

namespace workbench {

const char* const kNoSessionMessage =
    "SQLConnection1: No database connection, the staged products cannot be written";

namespace {

// Runs one command; a failure ends only that command and is shown in the error box
// with its message as raised.
template <class Fn>
void Guarded(core::Prompts& prompts, Fn&& fn) {
    try {
        fn();
    } catch (const core::Error& e) {
        prompts.errorBox(e.message());
    } catch (const std::exception& e) {
        prompts.errorBox(e.what());
    }
}

}  // namespace

Workbench::Workbench()
    : sheetLoading_(state_), columnMapping_(state_), templates_(state_), rowConversion_(state_) {}

Workbench::~Workbench() = default;

void Workbench::createStagingTable() {
    core::Table& product = state_.tables.product;
    if (product.active()) product.close();
    core::CreateStagingTable(product);
}

void Workbench::connect(const std::filesystem::path& programFile, core::Prompts& prompts) {
    core::Table& product = state_.tables.product;
    if (product.active()) product.close();
    core::DefineStagingFields(product);
    state_.session = db::ConnectAndBind(programFile, product, prompts);
}

void Workbench::setSession(db::SessionPtr session) { state_.session = std::move(session); }

void Workbench::addObserver(WorkbenchObserver* observer) { state_.observers.push_back(observer); }

void Workbench::removeObserver(WorkbenchObserver* observer) {
    auto& list = state_.observers;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

void Workbench::FormShow(core::Prompts& prompts) {
    // Once per window: showing it again must not rebuild the tables and lose the
    // pairs made so far.
    if (shown_) return;
    Guarded(prompts, [&] {
        core::WorkingTables& t = state_.tables;
        core::BuildWorkingTables(t);
        shown_ = true;
        HideFields(state_, t.gridCol, {"SNO", "FileName"});
        HideFields(state_, t.dataMaping, {"Tar_Col", "Tar_FiledName", "Src_Col"});
    });
}

void Workbench::SpeedButton1Click(core::Prompts& prompts) {
    Guarded(prompts, [&] { sheetLoading_.readSourceFile(prompts); });
}

void Workbench::AdvStringGrid1ClickCell(int /*row*/, int col, core::Prompts& prompts) {
    Guarded(prompts, [&] { sheetLoading_.selectColumn(col); });
}

void Workbench::SpeedButton2Click(core::Prompts& prompts) {
    Guarded(prompts, [&] { columnMapping_.associate(prompts); });
}

bool Workbench::DBGridDataKeyDown(int key, core::Prompts& prompts) {
    if (key != kDeleteKey) return false;
    Guarded(prompts, [&] { columnMapping_.deleteCurrentPair(); });
    return true;
}

void Workbench::SpeedButton3Click(core::Prompts& prompts) {
    Guarded(prompts, [&] { templates_.save(prompts); });
}

void Workbench::SpeedButton4Click(core::Prompts& prompts) {
    Guarded(prompts, [&] { templates_.read(prompts); });
}

void Workbench::SpeedButton5Click(core::Prompts& prompts) {
    Guarded(prompts, [&] { rowConversion_.test(prompts); });
}

ConversionCounts Workbench::SpeedButton6Click(core::Prompts& prompts) {
    ConversionCounts counts;
    Guarded(prompts, [&] { counts = rowConversion_.confirmed(prompts, true); });
    return counts;
}

void Workbench::SpeedButton7Click(core::Prompts& prompts) {
    Guarded(prompts, [&] { writeProducts(prompts); });
}

bool Workbench::loadSourceFile(const std::string& path, core::Prompts& prompts) {
    return sheetLoading_.load(path, prompts);
}

void Workbench::readTemplateFile(const std::string& name) { templates_.readFrom(name); }

std::string Workbench::saveTemplateFile(const std::string& name) { return templates_.saveTo(name); }

ConversionCounts Workbench::runConfirmedConversion(core::Prompts& prompts, bool ask) {
    return rowConversion_.confirmed(prompts, ask);
}

void Workbench::runTestConversion(core::Prompts& prompts) { rowConversion_.test(prompts); }

db::WriteCounts Workbench::writeProducts(core::Prompts& prompts, bool dryRun) {
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    db::WriteCounts counts;
    db::WriteProducts(*state_.session, state_.tables.product, prompts, counts, dryRun);
    return counts;
}

}  // namespace workbench
