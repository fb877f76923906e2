#include "app/window/FrmItemfeed.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/window/Appearance.h"
#include "app/window/CommandLock.h"
#include "app/window/Grids.h"
#include "app/window/QtPrompts.h"
#include "app/window/ReportModel.h"
#include "app/window/SourceGridModel.h"
#include "app/window/TableModel.h"
#include "app/window/Tints.h"
#include "app/workbench/Texts.h"
#include "app/workbench/Workbench.h"
#include "core/Locale.h"

using window::DataGridView;
using window::TableModel;

namespace {

QFrame* MakePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The window's designed height and that of its bottom band at that height.
constexpr int kDesignedHeight = 575;
constexpr int kBottomBandHeight = 149;

QString ProgramFileTitle() {
    return window::ApplicationTitle(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
}

}  // namespace

TFormItemfeed::TFormItemfeed(workbench::Workbench& workbench, core::Prompts* prompts, QWidget* parent)
    : QMainWindow(parent), workbench_(workbench), injected_(prompts) {
    setObjectName(QStringLiteral("FormItemfeed"));
    setWindowTitle(QStringLiteral("商品匯入幫手"));
    buildControls();
    qtPrompts_ = std::make_unique<window::QtPrompts>(this, ProgressBar1, ProgramFileTitle());
    lock_ = new window::CommandLock(this);
    lock_->allow(CancelButton);
    bindModels();
    updateReportButtons();
    workbench_.addObserver(this);

    // The status line: what a command chose on its own (the title row of a sheet).
    statusBar()->setObjectName(QStringLiteral("StatusLine"));
    statusBar()->setSizeGripEnabled(false);
    resize(696, kDesignedHeight);
    // Centred on the desktop when it opens.
    if (QScreen* s = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
}

TFormItemfeed::~TFormItemfeed() { workbench_.removeObserver(this); }

core::Prompts& TFormItemfeed::prompts() {
    if (injected_) return *injected_;
    return *qtPrompts_;
}

QToolButton* TFormItemfeed::speedButton(QWidget* parent, const char* name, const QString& caption,
                                        const QRect& geometry) {
    auto* b = Named(new QToolButton(parent), name);
    b->setText(caption);
    b->setFocusPolicy(Qt::NoFocus);  // speed buttons never take the keyboard focus
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(false);
    if (geometry.isValid()) b->setGeometry(geometry);
    return b;
}

void TFormItemfeed::buildControls() {
    auto* client = Named(new QWidget(this), "ClientArea");
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    // Built top to bottom: the default tab order follows the order the widgets
    // are made in.
    column->addWidget(buildFileRow(client));
    column->addWidget(buildPairingArea(client), 1);
    column->addWidget(buildCommandBand(client));
    connectHandlers();
}

QFrame* TFormItemfeed::buildFileRow(QWidget* client) {
    // Top band: the file row.
    Panel1 = MakePanel(client, "Panel1");
    Panel1->setFixedHeight(41);
    Edit1 = Named(new QLineEdit(Panel1), "Edit1");
    Edit1->setGeometry(8, 8, 321, 21);
    SpeedButton1 = speedButton(Panel1, "SpeedButton1", QStringLiteral("讀取來源檔"), QRect(330, 8, 109, 22));
    SpeedButton1->setIcon(window::OpenFileIcon());
    SpeedButton1->setIconSize(QSize(16, 16));
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return Panel1;
}

QFrame* TFormItemfeed::buildPairingArea(QWidget* client) {
    // Middle: source grid, the pairing area, the mapping grid.
    Panel2 = MakePanel(client, "Panel2");
    auto* middle = new QVBoxLayout(Panel2);
    middle->setContentsMargins(1, 1, 1, 1);
    middle->setSpacing(0);
    AdvStringGrid1 = Named(new window::SourceGridView(Panel2), "AdvStringGrid1");
    AdvStringGrid1->setFixedHeight(80);
    middle->addWidget(AdvStringGrid1);

    Panel4 = MakePanel(Panel2, "Panel4");
    auto* pairing = new QHBoxLayout(Panel4);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->setSpacing(0);
    DBGridCol = Named(new DataGridView(Panel4), "DBGridCol");
    DBGridCol->setFixedWidth(320);
    pairing->addWidget(DBGridCol);
    // SpeedButton2 sits between the lists, 12 from the top, and takes the width
    // the panel gives the gap.
    auto* gap = Named(new QWidget(Panel4), "Panel4Gap");
    auto* gapColumn = new QVBoxLayout(gap);
    gapColumn->setContentsMargins(7, 12, 5, 0);
    SpeedButton2 = speedButton(gap, "SpeedButton2", QStringLiteral("關聯"), QRect());
    SpeedButton2->setFixedHeight(22);
    SpeedButton2->setMinimumWidth(0);
    SpeedButton2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    gapColumn->addWidget(SpeedButton2);
    AutoPairButton = speedButton(gap, "AutoPairButton", QStringLiteral("自動關聯"), QRect());
    AutoPairButton->setToolTip(QStringLiteral("依來源檔的標題關聯尚未關聯的欄位"));
    AutoPairButton->setFixedHeight(22);
    AutoPairButton->setMinimumWidth(0);
    AutoPairButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    gapColumn->addSpacing(4);
    gapColumn->addWidget(AutoPairButton);
    gapColumn->addStretch(1);
    pairing->addWidget(gap, 1);
    DBGridCol2 = Named(new DataGridView(Panel4), "DBGridCol2");
    DBGridCol2->setFixedWidth(320);
    pairing->addWidget(DBGridCol2);
    middle->addWidget(Panel4, 1);

    DBGridData = Named(new DataGridView(Panel2), "DBGridData");
    DBGridData->setFixedHeight(134);
    middle->addWidget(DBGridData);
    return Panel2;
}

QFrame* TFormItemfeed::buildCommandBand(QWidget* client) {
    // Bottom band: command panel, staging grid, progress bar.
    Panel3 = MakePanel(client, "Panel3");
    Panel3->setFixedHeight(kBottomBandHeight);
    auto* bottom = new QVBoxLayout(Panel3);
    bottom->setContentsMargins(1, 1, 1, 1);
    bottom->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    Panel5 = MakePanel(Panel3, "Panel5");
    Panel5->setFixedWidth(184);
    SpeedButton3 = speedButton(Panel5, "SpeedButton3", QStringLiteral("設定檔儲存"), QRect(8, 8, 81, 22));
    SpeedButton4 = speedButton(Panel5, "SpeedButton4", QStringLiteral("設定檔讀取"), QRect(8, 32, 81, 22));
    SpeedButton5 = speedButton(Panel5, "SpeedButton5", QStringLiteral("轉檔測試"), QRect(8, 56, 81, 22));
    SpeedButton6 = speedButton(Panel5, "SpeedButton6", QStringLiteral("確定轉檔"), QRect(96, 8, 73, 37));
    SpeedButton7 = speedButton(Panel5, "SpeedButton7", QStringLiteral("資料寫入"), QRect(96, 48, 73, 30));
    CheckButton = speedButton(Panel5, "CheckButton", QStringLiteral("檢查"), QRect(96, 80, 73, 22));
    CheckButton->setToolTip(QStringLiteral("檢查寫入的結果，不寫入資料庫"));
    CancelButton = speedButton(Panel5, "CancelButton", QStringLiteral("取消"), QRect(8, 80, 81, 22));
    CancelButton->setToolTip(QStringLiteral("在下一筆停止（Esc）"));
    CancelButton->setVisible(false);  // only while a command runs
    Panel5->setVisible(false);        // until a source sheet has been read
    row->addWidget(Panel5);

    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    FiguresLine = Named(new QLabel(Panel3), "FiguresLine");
    FiguresLine->setContentsMargins(4, 1, 4, 1);
    FiguresLine->setTextFormat(Qt::PlainText);
    FiguresLine->setMinimumWidth(0);
    FiguresLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    right->addWidget(FiguresLine);
    StagingTabs = Named(new QTabWidget(Panel3), "StagingTabs");
    StagingTabs->setDocumentMode(true);
    DBGrid1 = Named(new DataGridView(StagingTabs), "DBGrid1");
    StagingTabs->addTab(DBGrid1, QStringLiteral("暫存商品"));
    StagingTabs->addTab(buildReportPanel(StagingTabs), QStringLiteral("報告"));
    right->addWidget(StagingTabs, 1);
    row->addLayout(right, 1);
    bottom->addLayout(row, 1);
    ProgressBar1 = Named(new QProgressBar(Panel3), "ProgressBar1");
    ProgressBar1->setFixedHeight(17);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    bottom->addWidget(ProgressBar1);
    return Panel3;
}

QWidget* TFormItemfeed::buildReportPanel(QWidget* parent) {
    auto* page = Named(new QWidget(parent), "ReportPanel");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(2, 2, 2, 2);
    buttons->setSpacing(4);
    SaveReportButton = speedButton(page, "SaveReportButton", QStringLiteral("儲存報告…"), QRect());
    UndoWriteButton = speedButton(page, "UndoWriteButton", QStringLiteral("復原寫入"), QRect());
    UndoWriteButton->setToolTip(QStringLiteral("刪除本次寫入、其後未再修改的商品"));
    buttons->addWidget(SaveReportButton);
    buttons->addWidget(UndoWriteButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    ReportList = Named(new QTableView(page), "ReportList");
    ReportList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ReportList->setSelectionMode(QAbstractItemView::SingleSelection);
    ReportList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ReportList->verticalHeader()->setDefaultSectionSize(ReportList->fontMetrics().height() + 4);
    ReportList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ReportList->verticalHeader()->hide();
    ReportList->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(ReportList, 1);
    return page;
}

void TFormItemfeed::connectHandlers() {
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(AutoPairButton, &QToolButton::clicked, this, [this] { AutoPairButtonClick(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    connect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
    connect(CheckButton, &QToolButton::clicked, this, [this] { CheckButtonClick(); });
    connect(CancelButton, &QToolButton::clicked, this, [this] { CancelButtonClick(); });
    connect(SaveReportButton, &QToolButton::clicked, this, [this] { SaveReportButtonClick(); });
    connect(UndoWriteButton, &QToolButton::clicked, this, [this] { UndoWriteButtonClick(); });
    connect(ReportList, &QTableView::clicked, this, [this](const QModelIndex& i) { ReportListClick(i.row()); });
    connect(AdvStringGrid1, &window::SourceGridView::cellClicked, this,
            [this](int r, int c) { AdvStringGrid1ClickCell(r, c); });
    AdvStringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(AdvStringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex cell = AdvStringGrid1->indexAt(at);
        QMenu menu(this);
        QAction* title = menu.addAction(QStringLiteral("設為標題列"));
        title->setEnabled(cell.isValid() && cell.row() > 0);
        QAction* all = menu.addAction(QStringLiteral("顯示全部列"));
        all->setEnabled(workbench_.titleRow() > 0);
        QAction* chosen = menu.exec(AdvStringGrid1->viewport()->mapToGlobal(at));
        if (chosen == title) AdvStringGrid1TitleRow(cell.row());
        if (chosen == all) AdvStringGrid1AllRows();
    });
    // Edit1 is editable; what the user types stays there until the next read.
    connect(Edit1, &QLineEdit::textEdited, this,
            [this](const QString& text) { workbench_.setSourcePath(QFile::encodeName(text).toStdString()); });
    DBGridData->keyHandler = [this](QKeyEvent* e) { return DBGridDataKeyDown(e); };
    DBGrid1->keyHandler = [this](QKeyEvent* e) { return DBGrid1KeyDown(e); };
}

void TFormItemfeed::bindModels() {
    core::WorkingTables& t = workbench_.tables();
    auto bind = [this](core::Table& table, const char* name, DataGridView* grid, bool editable) {
        auto* model = Named(new TableModel(table, this), name);
        model->setEditable(editable);
        model->setErrorHandler([this](const std::exception& e) { showTableError(e); });
        grid->setTableModel(model, !editable);
        return model;
    };
    DS_GridCol = bind(t.gridCol, "DS_GridCol", DBGridCol, false);
    DS_GridCol2 = bind(t.gridCol2, "DS_GridCol2", DBGridCol2, false);
    DS_GridData = bind(t.dataMaping, "DS_GridData", DBGridData, false);
    DS_Product = bind(t.product, "DS_Product", DBGrid1, true);
    DS_Product->setLeadingColumn(QStringLiteral("結果"), [this](int row) {
        const workbench::RecordOutcomes& outcomes = workbench_.outcomes();
        const workbench::RecordOutcomes::Mark mark = outcomes.at(row);
        TableModel::RowMark shown;
        if (mark.outcome == core::Outcome::None) return shown;
        shown.text = window::FromProgramText(core::OutcomeText(mark.outcome));
        shown.background = window::OutcomeBrush(window::TintOf(mark.outcome, mark.warned), outcomes.stale());
        shown.greyed = outcomes.stale();
        return shown;
    });
    DBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);

    ReportLines = Named(new window::ReportModel(workbench_.report(), this), "ReportLines");
    ReportList->setModel(ReportLines);

    SourceCells = Named(new window::SourceGridModel(workbench_.grid(), this), "SourceCells");
    AdvStringGrid1->setSourceModel(SourceCells);
}

void TFormItemfeed::run(const std::function<void()>& body) {
    try {
        DBGrid1->commitEdit();
        body();
    } catch (const std::exception& e) {
        prompts().errorBox(e.what());
    }
}

void TFormItemfeed::runLocked(const std::function<void(core::Prompts&)>& body) {
    if (lock_->locked()) return;
    // Every command is off while one runs; what was on comes back afterwards.
    const std::vector<QWidget*> commands = {Edit1,        SpeedButton1, SpeedButton2,     AutoPairButton,
                                            SpeedButton3, SpeedButton4, SpeedButton5,     SpeedButton6,
                                            SpeedButton7, CheckButton,  SaveReportButton, UndoWriteButton};
    std::vector<QWidget*> disabled;
    for (QWidget* w : commands) {
        if (!w->isEnabled()) continue;
        w->setEnabled(false);
        disabled.push_back(w);
    }
    CancelButton->setVisible(true);
    {
        window::CommandLock::Held held(*lock_);
        window::LockedPrompts locked(prompts(), *lock_);
        run([&] { body(locked); });
    }
    CancelButton->setVisible(false);
    for (QWidget* w : disabled) w->setEnabled(true);
    updateReportButtons();
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

bool TFormItemfeed::commandRunning() const { return lock_->locked(); }

void TFormItemfeed::showTableError(const std::exception& e) { prompts().errorBox(e.what()); }

void TFormItemfeed::showFigures() {
    const std::string line = workbench::texts::FiguresLine(workbench_.report(), workbench_.outcomes().stale());
    FiguresLine->setText(window::FromProgramText(line));
    FiguresLine->setToolTip(FiguresLine->text());
}

void TFormItemfeed::updateReportButtons() {
    if (lock_->locked()) return;  // the run gives them back when it ends
    SaveReportButton->setEnabled(workbench_.report().kind != core::Report::Kind::None);
    UndoWriteButton->setEnabled(workbench_.hasSession() && workbench_.canUndo());
}

// --- Handlers -------------------------------------------------------------------

void TFormItemfeed::FormShow() {
    run([this] { workbench_.setUpWorkingTables(prompts()); });
}

void TFormItemfeed::SpeedButton1Click() {
    run([this] {
        if (workbench_.readSourceSheet(prompts())) workbench_.offerSuggestedPairs(prompts());
    });
}

void TFormItemfeed::AdvStringGrid1ClickCell(int /*ARow*/, int ACol) {
    run([&] { workbench_.selectSourceColumn(ACol, prompts()); });
}

void TFormItemfeed::AutoPairButtonClick() {
    run([this] { workbench_.suggestPairs(prompts()); });
}

void TFormItemfeed::AdvStringGrid1TitleRow(int ARow) {
    run([&] { workbench_.setTitleRow(workbench_.titleRow() + ARow, prompts()); });
}

void TFormItemfeed::AdvStringGrid1AllRows() {
    run([&] { workbench_.setTitleRow(0, prompts()); });
}

void TFormItemfeed::SpeedButton2Click() {
    run([this] { workbench_.pairCurrentColumns(prompts()); });
}

bool TFormItemfeed::DBGridDataKeyDown(QKeyEvent* event) {
    // Only Delete acts, whatever the modifiers (the grid is read-only); every
    // other key is the grid's.
    if (event->key() != Qt::Key_Delete) return false;
    run([this] { workbench_.deleteCurrentPair(prompts()); });
    return true;
}

void TFormItemfeed::SpeedButton3Click() {
    run([this] { workbench_.saveTemplate(prompts()); });
}

void TFormItemfeed::SpeedButton4Click() {
    run([this] { workbench_.readTemplate(prompts()); });
}

void TFormItemfeed::SpeedButton5Click() {
    run([this] { workbench_.testConversion(prompts()); });
}

void TFormItemfeed::SpeedButton6Click() {
    runLocked([this](core::Prompts& p) { workbench_.confirmConversion(p); });
}

void TFormItemfeed::SpeedButton7Click() {
    runLocked([this](core::Prompts& p) { workbench_.writeProducts(p); });
}

void TFormItemfeed::CheckButtonClick() {
    runLocked([this](core::Prompts& p) { workbench_.checkProducts(p); });
}

void TFormItemfeed::CancelButtonClick() { lock_->requestCancel(); }

void TFormItemfeed::SaveReportButtonClick() {
    run([this] { workbench_.saveReport(prompts()); });
}

void TFormItemfeed::UndoWriteButtonClick() {
    run([this] { workbench_.confirmUndoLastWrite(prompts()); });
}

void TFormItemfeed::ReportListClick(int line) {
    const core::Report& report = workbench_.report();
    if (line < 0 || line >= static_cast<int>(report.lines.size())) return;
    const core::ReportLine& l = report.lines[static_cast<std::size_t>(line)];
    if (l.outcome == core::Outcome::ConversionFailed) {
        // The sheet row that did not convert.
        const int shown = l.gridRow - SourceCells->firstRow();
        if (shown < 0 || shown >= SourceCells->rowCount()) return;
        const QModelIndex cell = SourceCells->index(shown, 0);
        AdvStringGrid1->setCurrentIndex(cell);
        AdvStringGrid1->scrollTo(cell);
        return;
    }
    const int row = workbench_.outcomes().rowOfLine(line);
    if (row < 0) return;
    StagingTabs->setCurrentWidget(DBGrid1);
    core::Table& product = workbench_.tables().product;
    if (DS_Product->guarded([&] { product.moveTo(row); })) DBGrid1->showCurrent();
}

void TFormItemfeed::resizeEvent(QResizeEvent* event) {
    const int extra = std::max(0, height() - kDesignedHeight);
    Panel3->setFixedHeight(kBottomBandHeight + extra * 2 / 3);
    QMainWindow::resizeEvent(event);
}

void TFormItemfeed::closeEvent(QCloseEvent* event) {
    if (!lock_->locked()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The command is on the stack: the window closes once it has stopped.
    event->ignore();
    if (closeAfterRun_) return;
    if (prompts().confirm(core::Big5("作業進行中，確定停止並關閉視窗?"))) {
        closeAfterRun_ = true;
        lock_->requestCancel();
    }
}

bool TFormItemfeed::DBGrid1KeyDown(QKeyEvent* event) {
    core::Table& product = workbench_.tables().product;
    if (!product.active()) return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Delete:
            if (mods != Qt::ControlModifier) return false;
            if (product.displayRowCount() == 0) return true;
            if (window::ShowBox(this, window::BoxKind::DeleteRecord, QStringLiteral("Delete record?")))
                DS_Product->guarded([&] { product.deleteRecord(); });
            return true;
        case Qt::Key_Insert:
            if (mods != Qt::NoModifier) return false;
            DS_Product->guarded([&] { product.append(); });
            return true;
        case Qt::Key_Down:
            if (mods != Qt::NoModifier) return false;
            // Down on the last row adds a record (a new record being entered is
            // stored first, or dropped when nothing was typed into it); elsewhere
            // it is the grid's move.
            if (product.currentRow() != product.displayRowCount() - 1) return false;
            DS_Product->guarded([&] { product.append(); });
            return true;
        case Qt::Key_Escape:
            if (!product.hasPending()) return false;
            DS_Product->guarded([&] { product.cancel(); });
            return true;
        default: return false;
    }
}

// --- Window events --------------------------------------------------------------

void TFormItemfeed::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        FormShow();
    }
}

void TFormItemfeed::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        // The separators that numbers and dates are read and written with.
        core::ReadLocaleSettings();
        update();
    }
    QMainWindow::changeEvent(event);
}

// --- What the workbench reports ---------------------------------------------------

void TFormItemfeed::sourcePathChanged() {
    Edit1->setText(QFile::decodeName(QByteArray::fromStdString(workbench_.sourcePath())));
}

void TFormItemfeed::sourceGridReplaced() {
    SourceCells->reload();
    // The sheet reader paints the new sheet before the command goes on.
    AdvStringGrid1->viewport()->repaint();
}

void TFormItemfeed::commandPanelChanged() { Panel5->setVisible(workbench_.commandPanelShown()); }

void TFormItemfeed::titleRowChanged() {
    const int row = workbench_.titleRow();
    SourceCells->setFirstRow(row);
    AdvStringGrid1->viewport()->repaint();
    if (row == 0)
        statusBar()->showMessage(QStringLiteral("標題列：第 1 列"));
    else
        statusBar()->showMessage(QStringLiteral("標題列：第 %1 列（其上 %2 列不轉入）").arg(row + 1).arg(row));
}

void TFormItemfeed::reportChanged() {
    ReportLines->reload();
    ReportList->resizeColumnsToContents();
    const int lines = static_cast<int>(workbench_.report().lines.size());
    StagingTabs->setTabText(1, lines > 0 ? QStringLiteral("報告 (%1)").arg(lines) : QStringLiteral("報告"));
    showFigures();
    updateReportButtons();
}

void TFormItemfeed::outcomesChanged() {
    DS_Product->marksChanged();
    showFigures();
}

void TFormItemfeed::lastWriteChanged() { updateReportButtons(); }

void TFormItemfeed::columnVisibilityChanged(core::Table& table) {
    for (TableModel* m : {DS_Product, DS_GridCol, DS_GridCol2, DS_GridData})
        if (&m->table() == &table) m->syncColumns();
}
