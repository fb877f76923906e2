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
#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/workbench/State.h"

class QFrame;
class QKeyEvent;
class QLineEdit;
class QProgressBar;
class QToolButton;

namespace core {
class Prompts;
}
namespace workbench {
class Workbench;
}

namespace window {
class DataGridView;
class QtPrompts;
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
    QFrame* Panel2 = nullptr;
    window::SourceGridView* AdvStringGrid1 = nullptr;
    QFrame* Panel4 = nullptr;
    window::DataGridView* DBGridCol = nullptr;
    QToolButton* SpeedButton2 = nullptr;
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

    // Handlers, each with the workbench command it runs.
    void FormShow();                                   // setUpWorkingTables
    void SpeedButton1Click();                          // readSourceSheet
    void AdvStringGrid1ClickCell(int ARow, int ACol);  // selectSourceColumn(ACol)
    void SpeedButton2Click();                          // pairCurrentColumns
    // Delete (whatever the modifiers) runs deleteCurrentPair and is handled
    // (true); every other key is left to the grid (false).
    bool DBGridDataKeyDown(QKeyEvent* event);
    void SpeedButton3Click();  // saveTemplate
    void SpeedButton4Click();  // readTemplate
    void SpeedButton5Click();  // testConversion
    void SpeedButton6Click();  // confirmConversion
    void SpeedButton7Click();  // writeProducts
    // The staging grid's own keys: Ctrl+Delete deletes the current record after
    // "Delete record?"; Down on the last row and Insert add a record; Escape drops
    // the changes of the pending record. True when handled.
    bool DBGrid1KeyDown(QKeyEvent* event);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // workbench::WorkbenchObserver
    void sourcePathChanged() override;
    void sourceGridReplaced() override;
    void commandPanelChanged() override;
    void columnVisibilityChanged(core::Table& table) override;

    // The controls, band by band (each returns its panel), then their handlers.
    void buildControls();
    QFrame* buildFileRow(QWidget* client);
    QFrame* buildPairingArea(QWidget* client);
    QFrame* buildCommandBand(QWidget* client);
    void connectHandlers();
    void bindModels();
    QToolButton* speedButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry);
    // Runs a handler's body; a failure the command did not report itself goes to
    // the error box, and the window stays usable.
    void run(const std::function<void()>& body);
    void showTableError(const std::exception& e);

    workbench::Workbench& workbench_;
    core::Prompts* injected_;
    std::unique_ptr<window::QtPrompts> qtPrompts_;
    bool shown_ = false;
};
