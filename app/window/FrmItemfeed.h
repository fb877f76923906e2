#pragma once
// FormItemfeed, the program's one window (class TFormItemfeed).
//
// The window shows the workbench's state and turns each user action into one
// handler named after the control and its event. A handler gathers what the
// user selected and calls the workbench command it stands for; the command
// talks to the user through core::Prompts: the window's own QtPrompts, or the
// Prompts given to the constructor (the tests script the answers that way).
//
// Controls keep the names of the window's design (objectName too), from top to
// bottom: Panel1 (Edit1, SpeedButton1), Panel2 (AdvStringGrid1; Panel4 with
// DBGridCol, SpeedButton2, DBGridCol2; DBGridData), Panel3 (Panel5 with
// SpeedButton3..7, hidden until a sheet is read; DBGrid1; ProgressBar1).
//
// Beside them, what the import will do and did: the check button "檢查" and the
// cancel button "取消" (shown while a conversion, check or write runs) in Panel5;
// over the staging grid the figures line, and the grid in the first tab of
// StagingTabs, whose second tab is the report panel (the last report's lines,
// "儲存報告…", "復原寫入"). DBGrid1's first column "結果" shows each record's
// outcome, its row tinted by it.
//
// While a conversion, check, write, undo or report save runs, the window is
// locked (CommandLock), the bar names the step with its count, and a step past
// its first second shows the busy pointer:
// only "取消", Escape and the close button (which asks first) answer, each
// stopping the run at its next record (or batch) and cancelling a database
// statement that runs or waits meanwhile (its calls run beside the event loop,
// CallPump).
//
// Around them: the bands share the height through two splitters (BandSplitter:
// Panel2 | Panel3; PairingSplitter in Panel2: source grid | lists | mapping
// grid), the window's geometry and the splitters are kept between runs
// (rememberIn), each command button has a function key (in its tooltip), Tab
// walks path box, grids and lists, Enter in the path box reads it, Enter in a
// list pairs. Closing with staged products never written asks first; SIGTERM and
// SIGINT end the session without asking (watchStopSignals).
#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/workbench/State.h"

class QCloseEvent;
class QComboBox;
class QSettings;
class QSocketNotifier;
class QSplitter;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QComboBox;
class QProgressBar;
class QTabWidget;
class QTableView;
class QToolButton;

namespace core {
class Prompts;
}
namespace workbench {
class Workbench;
}

namespace window {
class CallPump;
class CommandLock;
class DataGridView;
class QtPrompts;
class ReportFilterModel;
class ReportModel;
class SourceGridModel;
class SourceGridView;
class TableModel;
}  // namespace window

class TFormItemfeed : public QMainWindow, private workbench::WorkbenchObserver {
    Q_OBJECT

public:
    // `workbench` must outlive the window; its staging table is created or bound
    // before the window is shown. `prompts`: null for the window's own QtPrompts.
    explicit TFormItemfeed(workbench::Workbench& workbench, core::Prompts* prompts = nullptr,
                           QWidget* parent = nullptr);
    ~TFormItemfeed() override;

    workbench::Workbench& workbench() { return workbench_; }
    // What the commands talk to: the injected Prompts, else the window's own.
    core::Prompts& prompts();
    // The window's message boxes, dialogs, progress bar and pointer (also used at
    // start-up, before the window is shown).
    window::QtPrompts& qtPrompts() { return *qtPrompts_; }

    // The grid models (the data links DS_Product, DS_GridCol, DS_GridCol2,
    // DS_GridData, and the source grid's).
    window::TableModel* DS_Product = nullptr;
    window::TableModel* DS_GridCol = nullptr;
    window::TableModel* DS_GridCol2 = nullptr;
    window::TableModel* DS_GridData = nullptr;
    window::SourceGridModel* SourceCells = nullptr;

    // Controls.
    QFrame* Panel1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    // "工作表": the sheet selector, shown for a workbook of more than one sheet
    // that holds cells; each item's data is the sheet's number (from 1).
    QLabel* SheetLabel = nullptr;
    QComboBox* SheetBox = nullptr;
    QSplitter* BandSplitter = nullptr;     // Panel2 | Panel3
    QSplitter* PairingSplitter = nullptr;  // in Panel2: AdvStringGrid1 | Panel4 | DBGridData
    QFrame* Panel2 = nullptr;
    window::SourceGridView* AdvStringGrid1 = nullptr;
    QFrame* Panel4 = nullptr;
    window::DataGridView* DBGridCol = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* AutoPairButton = nullptr;    // "自動關聯", below "關聯"
    QToolButton* ClearPairsButton = nullptr;  // "清除關聯", below "自動關聯"
    window::DataGridView* DBGridCol2 = nullptr;
    window::DataGridView* DBGridData = nullptr;
    QFrame* Panel3 = nullptr;
    QFrame* Panel5 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QToolButton* SpeedButton5 = nullptr;
    QToolButton* SpeedButton6 = nullptr;
    QToolButton* SpeedButton7 = nullptr;
    window::DataGridView* DBGrid1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    // What the import will do and did.
    QToolButton* CheckButton = nullptr;         // "檢查", in Panel5 below "資料寫入"
    QToolButton* CancelButton = nullptr;        // "取消", in Panel5, only while a command runs
    QToolButton* UpdateChoiceButton = nullptr;  // "更新已存在商品…", in Panel5 below "檢查"
    QLabel* UpdateChoiceLine = nullptr;         // the choice, below it ("全部不更新")
    QLabel* FiguresLine = nullptr;              // over the staging grid
    QTabWidget* StagingTabs = nullptr;          // "暫存商品" (DBGrid1) and "報告"
    QTableView* ReportList = nullptr;
    window::ReportModel* ReportLines = nullptr;
    // What the report panel shows of them (filtered, sorted by a header click).
    window::ReportFilterModel* ReportFiltered = nullptr;
    // Which report the panel shows, while more than one write followed the last
    // conversion: "最新的報告", then "第 1 次寫入", "第 2 次寫入"...
    QComboBox* ReportChoice = nullptr;
    QComboBox* ReportFilter = nullptr;             // "全部", "只看問題", "只看寫入", each outcome
    QLabel* ReportShown = nullptr;                 // "顯示 3 / 100001 行"
    QToolButton* SaveReportButton = nullptr;       // "儲存報告…"
    QToolButton* UndoWriteButton = nullptr;        // "復原寫入"
    QToolButton* UndoInterruptedButton = nullptr;  // "復原上次中斷的寫入", shown while there is one

    // Handlers, each with the workbench command it runs.
    void FormShow();                    // setUpWorkingTables
    void SpeedButton1Click();           // readSourceSheet
    void Edit1KeyReturn();              // readTypedSourcePath
    void SheetBoxActivated(int index);  // readSheetNumber
    void fillSheetBox();
    // Enter or Space in DBGridCol or DBGridCol2: SpeedButton2Click. True when handled.
    bool DBGridColKeyDown(QKeyEvent* event);
    void AdvStringGrid1ClickCell(int ARow, int ACol);  // selectSourceColumn(ACol)
    // The source grid's context menu: "設為標題列" on the shown row `ARow` (setTitleRow),
    // "顯示全部列" when rows are hidden (setTitleRow(0)).
    void AdvStringGrid1TitleRow(int ARow);
    void AdvStringGrid1AllRows();
    void SpeedButton2Click();      // pairCurrentColumns
    void AutoPairButtonClick();    // suggestPairs
    void ClearPairsButtonClick();  // clearPairs (asks first)
    // Delete (whatever the modifiers) runs deleteCurrentPair and is handled
    // (true); every other key is left to the grid (false).
    bool DBGridDataKeyDown(QKeyEvent* event);
    void SpeedButton3Click();        // saveTemplate
    void SpeedButton4Click();        // readTemplate
    void SpeedButton5Click();        // testConversion
    void SpeedButton6Click();        // confirmConversion
    void SpeedButton7Click();        // writeProducts
    void CheckButtonClick();         // checkProducts
    void CancelButtonClick();        // stops the command that runs
    void SaveReportButtonClick();    // saveReport
    void UndoWriteButtonClick();     // confirmUndoLastWrite
    void UpdateChoiceButtonClick();  // the dialog of the fields known products get updated
    // Sets the fields known products get updated (Workbench::setUpdateFields) and
    // shows the choice beside the control.
    void setUpdateChoice(std::vector<std::string> fields);
    void UndoInterruptedButtonClick();      // confirmUndoInterruptedWrite
    void ReportChoiceActivated(int index);  // showSeriesReport(index - 1)
    // A line of the report panel was clicked (`line`: its place in the report, not
    // in the panel's filtered and sorted list): its record becomes current in the
    // staging grid, or for a row that did not convert, its failing cell (else its
    // row) is selected in the source grid.
    void ReportListClick(int line);
    // Whether a conversion, check or write is running (the window is locked).
    bool commandRunning() const;

    // The window's geometry, the splitters and the dialogs' folders are read from
    // `settings` now and written there when the window closes (the folders when a
    // dialog is accepted). Null: nothing is kept (the default).
    void rememberIn(QSettings* settings);
    // From now on a SIGTERM or SIGINT caught by core::StopSignals ends the session:
    // a running command stops at its next record or batch, then the window closes
    // without asking.
    void watchStopSignals();
    // The staging grid's own keys: Ctrl+Delete deletes the current record after
    // "Delete record?"; Down on the last row and Insert add a record; Escape drops
    // the changes of the pending record. True when handled.
    bool DBGrid1KeyDown(QKeyEvent* event);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // During a command: asks, and on Yes stops the command and closes after it.
    // Otherwise, with staged products that closing would lose, asks
    // "暫存區有 %d 筆商品尚未寫入資料庫，確定關閉?". Neither is asked once the
    // session ends (a signal). Keeps the layout (rememberIn) when it closes.
    void closeEvent(QCloseEvent* event) override;

private:
    // workbench::WorkbenchObserver
    void sourcePathChanged() override;
    void sourceGridReplaced() override;
    void commandPanelChanged() override;
    void titleRowChanged() override;
    void columnVisibilityChanged(core::Table& table) override;
    void reportChanged() override;
    void reportReleased() override;
    void outcomesChanged() override;
    void lastWriteChanged() override;
    void shownReportChanged() override;

    // The controls, band by band (each returns its panel), then their handlers.
    void buildControls();
    QFrame* buildFileRow(QWidget* client);
    QFrame* buildPairingArea(QWidget* client);
    QFrame* buildCommandBand(QWidget* client);
    QWidget* buildReportPanel(QWidget* parent);
    void connectHandlers();
    void connectFunctionKeys();
    void setFocusOrder();
    void bindModels();
    // The bands at their designed heights (the first show, nothing remembered).
    void applyDesignedSizes();
    void saveLayout();
    void endSession();
    QToolButton* speedButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry);
    // Runs a handler's body; a failure the command did not report itself goes to
    // the error box, and the window stays usable.
    void run(const std::function<void()>& body);
    // The same for a long command, under the command lock: `body` gets the prompts
    // whose cancelRequested() answers the lock's cancel.
    // `step` names it on the progress bar ("檢查中").
    void runLocked(const QString& step, const std::function<void(core::Prompts&)>& body);
    void showFigures();
    void showReportFilter();
    void showReportLines();
    void fillReportChoice();
    void updateReportButtons();
    void showTableError(const std::exception& e);

    workbench::Workbench& workbench_;
    core::Prompts* injected_;
    std::unique_ptr<window::QtPrompts> qtPrompts_;
    window::CommandLock* lock_ = nullptr;
    // Runs the database calls of a locked command (see CallPump.h).
    std::unique_ptr<window::CallPump> pump_;
    bool shown_ = false;
    bool closeAfterRun_ = false;
    QSettings* settings_ = nullptr;
    bool layoutRestored_ = false;
    QSocketNotifier* stopNotifier_ = nullptr;
    bool sessionEnding_ = false;
    bool closeConfirmed_ = false;
};
