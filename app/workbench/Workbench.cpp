/*
 * Forwards each user command to one of five command objects that work on a single shared State, so
 * what one command leaves there (sheet, pairs, staged records, reports) is what the next one
 * starts from. Commands run inside Guarded, which turns a failure into an error box; creating the
 * staging table and connecting do not, and their errors reach the caller. Converting first
 * requires pairs, and checking or writing first requires staged records. The session and its call
 * runner may arrive in either order.
 */
#include "app/workbench/Workbench.h"

#include "app/workbench/Texts.h"

#include <algorithm>
#include <exception>

#include "app/workbench/Columns.h"
#include "core/Cp950.h"
#include "core/Error.h"

namespace workbench {

namespace {

// Runs one command; a failure ends only that command and is shown in the error box
// with its message as raised.
template <class Fn>
void Guarded(core::Prompts& prompts, Fn&& fn) {
    // The failure is not rethrown, so the caller carries on after it. A command that returns a
    // value therefore sets its failure result before the call: an assignment inside `fn` is
    // skipped when its right-hand side throws.
    try {
        fn();
    } catch (const core::Error& e) {
        prompts.errorBox(e.message());
    } catch (const std::exception& e) {
        prompts.errorBox(e.what());
    }
}

// A template that cannot be read: one line for the clerk, chosen by the failure's
// kind, then a blank line and the failure's own text.
std::string TemplateRefusalLine(core::ErrorKind kind) {
    // The default branch gives every other kind a line too, so a kind added later needs no case
    // here to be readable.
    switch (kind) {
        case core::ErrorKind::DBClient:
            return core::Big5("這不是本程式的設定檔：請選擇以「設定檔儲存」存下的 .cds 檔案");
        case core::ErrorKind::FOpenError: return core::Big5("無法開啟這個設定檔：請確認它存在且是一般檔案，再重新選擇");
        default: return core::Big5("無法讀取這個設定檔：請選擇以「設定檔儲存」存下的 .cds 檔案");
    }
}

}  // namespace

// Members are built in the order the class declares them, whatever the order of this list. state_
// has to stay declared ahead of the command objects, which receive it here and are destroyed
// before it.
Workbench::Workbench()
    : sheetLoading_(state_),
      columnMapping_(state_),
      templates_(state_),
      rowConversion_(state_),
      productWriting_(state_) {}

Workbench::~Workbench() = default;

void Workbench::createStagingTable() {
    core::Table& product = state_.tables.product;
    // Closing an open table first lets this be called again on the same workbench, to start over
    // with an empty staging table.
    if (product.active()) product.close();
    core::CreateStagingTable(product);
}

void Workbench::connect(const std::filesystem::path& programFile, core::Prompts& prompts) {
    core::Table& product = state_.tables.product;
    if (product.active()) product.close();
    // The fields come before the binding, which works on the table they declare. If ConnectAndBind
    // throws, the assignment does not happen and state_.session keeps its earlier value.
    core::DefineStagingFields(product);
    state_.session = db::ConnectAndBind(programFile, product, prompts);
    // Hands over a runner that was set before there was a session. Connecting itself has already
    // finished by now, without it.
    if (callRunner_) db::SetCallRunner(*state_.session, callRunner_);
}

void Workbench::setSession(db::SessionPtr session) {
    state_.session = std::move(session);
    // A null session is accepted and simply leaves the workbench without one; the stored runner
    // waits for the next.
    if (state_.session && callRunner_) db::SetCallRunner(*state_.session, callRunner_);
}

void Workbench::requestCancel() {
    if (state_.session) db::RequestCancel(*state_.session);
}

void Workbench::setCallRunner(std::function<void(const std::function<void()>&)> runner) {
    callRunner_ = std::move(runner);
    // Unlike connect and setSession, this passes on an empty runner as well, so a live session
    // follows whatever was set last.
    if (state_.session) db::SetCallRunner(*state_.session, callRunner_);
}

// Keeps the bare pointer without looking for duplicates, so an observer has to be removed before
// it is destroyed.
void Workbench::addObserver(WorkbenchObserver* observer) { state_.observers.push_back(observer); }

void Workbench::removeObserver(WorkbenchObserver* observer) {
    auto& list = state_.observers;
    // Drops every entry equal to `observer`, including repeated ones; an unknown pointer changes
    // nothing.
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

void Workbench::setUpWorkingTables(core::Prompts& prompts) {
    // Once per window: showing it again must not rebuild the tables and lose the
    // pairs made so far.
    if (shown_) return;
    Guarded(prompts, [&] {
        core::WorkingTables& t = state_.tables;
        core::BuildWorkingTables(t);
        // Set only once the tables are built: if building throws, the next call tries again, while
        // a failure in the hiding below is not retried.
        shown_ = true;
        HideFields(state_, t.gridCol, {"SNO", "FileName"});
        HideFields(state_, t.dataMaping, {"Tar_Col", core::kTargetFieldNameField, "Src_Col"});
    });
}

bool Workbench::readSourceSheet(core::Prompts& prompts) {
    bool read = false;
    Guarded(prompts, [&] { read = sheetLoading_.readSourceSheet(prompts); });
    return read;
}

bool Workbench::readTypedSourcePath(core::Prompts& prompts) {
    bool read = false;
    Guarded(prompts, [&] { read = sheetLoading_.readTypedSourcePath(prompts); });
    return read;
}

bool Workbench::readSheetNumber(int number, core::Prompts& prompts) {
    bool read = false;
    Guarded(prompts, [&] { read = sheetLoading_.readSheetNumber(number, prompts); });
    return read;
}

void Workbench::suggestPairs(core::Prompts& prompts) {
    Guarded(prompts, [&] { columnMapping_.suggestPairs(prompts); });
}

void Workbench::offerSuggestedPairs(core::Prompts& prompts) {
    Guarded(prompts, [&] { columnMapping_.offerSuggestedPairs(prompts); });
}

void Workbench::selectSourceColumn(int col, core::Prompts& prompts) {
    Guarded(prompts, [&] { sheetLoading_.selectSourceColumn(col); });
}

void Workbench::pairCurrentColumns(core::Prompts& prompts) {
    Guarded(prompts, [&] { columnMapping_.pairCurrentColumns(prompts); });
}

void Workbench::clearPairs(core::Prompts& prompts) {
    Guarded(prompts, [&] { columnMapping_.clearPairs(prompts); });
}

void Workbench::deleteCurrentPair(core::Prompts& prompts) {
    Guarded(prompts, [&] { columnMapping_.deleteCurrentPair(); });
}

void Workbench::saveTemplate(core::Prompts& prompts) {
    Guarded(prompts, [&] { templates_.saveTemplate(prompts); });
}

void Workbench::readTemplate(core::Prompts& prompts) {
    Guarded(prompts, [&] {
        try {
            templates_.readTemplate(prompts);
        } catch (const core::Error& e) {
            // Rethrown with the same kind and address for the surrounding Guarded to show. Callers
            // of templates().readTemplate get the plain error without the added line.
            throw core::Error(e.kind(), TemplateRefusalLine(e.kind()) + "\n\n" + e.message(), e.address());
        }
    });
}

bool Workbench::warnOfNoPairs(core::Prompts& prompts) const {
    // An inactive mapping table, as before setUpWorkingTables, counts as having no pairs.
    if (state_.tables.dataMaping.active() && state_.tables.dataMaping.recordCount() > 0) return false;
    prompts.warning(texts::NoMapping() + "\n" + texts::PairFirst());
    return true;
}

bool Workbench::warnOfNothingStaged(core::Prompts& prompts) const {
    const core::Table& product = state_.tables.product;
    // Without a session the command's own error box says what is missing.
    if (!state_.session || !product.active() || product.recordCount() > 0 || product.hasPending()) return false;
    prompts.warning(texts::NothingStaged());
    return true;
}

void Workbench::testConversion(core::Prompts& prompts) {
    if (warnOfNoPairs(prompts)) return;
    Guarded(prompts, [&] { rowConversion_.testConversion(prompts); });
}

ConversionCounts Workbench::confirmConversion(core::Prompts& prompts) {
    ConversionCounts counts;
    if (warnOfNoPairs(prompts)) return counts;
    // `true` has the user asked first; the benches pass false. If the conversion throws, `counts`
    // stays at its initial value, even when some rows were staged before the failure.
    Guarded(prompts, [&] { counts = rowConversion_.confirmConversion(prompts, true); });
    return counts;
}

void Workbench::writeProducts(core::Prompts& prompts) {
    if (warnOfNothingStaged(prompts)) return;
    Guarded(prompts, [&] { productWriting_.writeProducts(prompts); });
}

void Workbench::checkProducts(core::Prompts& prompts) {
    if (warnOfNothingStaged(prompts)) return;
    Guarded(prompts, [&] { productWriting_.checkProducts(prompts); });
}

void Workbench::setTitleRow(int row, core::Prompts& prompts) {
    Guarded(prompts, [&] { sheetLoading_.setTitleRow(row); });
}

void Workbench::undoLastWrite(core::Prompts& prompts) {
    // No check for staged records here, in contrast to writing: an undo concerns products already
    // written, not what the staging table holds now.
    Guarded(prompts, [&] { productWriting_.undoLastWrite(prompts); });
}

void Workbench::confirmUndoLastWrite(core::Prompts& prompts) {
    Guarded(prompts, [&] { productWriting_.confirmUndoLastWrite(prompts); });
}

void Workbench::confirmUndoInterruptedWrite(core::Prompts& prompts) {
    Guarded(prompts, [&] { productWriting_.confirmUndoInterruptedWrite(prompts); });
}

void Workbench::showSeriesReport(int write, core::Prompts& prompts) {
    Guarded(prompts, [&] { productWriting_.showSeriesReport(write); });
}

void Workbench::saveReport(core::Prompts& prompts) {
    Guarded(prompts, [&] { productWriting_.saveReport(prompts); });
}

}  // namespace workbench
