#include "app/window/FrmItemfeed.h"

#include "app/window/CallPump.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>
#include <vector>

#include "app/window/Appearance.h"
#include "app/window/CommandLock.h"
#include "app/window/Grids.h"
#include "app/window/QtPrompts.h"
#include "app/window/ReportModel.h"
#include "app/window/SourceGridModel.h"
#include "app/window/TableModel.h"
#include "app/window/Tints.h"
#include "app/window/UpdateChoiceDialog.h"
#include "app/workbench/Texts.h"
#include "app/workbench/UpdateChoice.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Locale.h"
#include "core/StopSignals.h"
#include "core/WorkingTables.h"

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

// Hands the widget back with its own type, so that creating, naming and assigning fit in one
// expression.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The window's designed size, and the bands' heights at that size: the source
// grid, the mapping grid and the bottom band (the lists take the rest).
constexpr int kDesignedWidth = 696;
// Height beyond this counts as extra in applyDesignedSizes and goes to the bottom band.
constexpr int kDesignedHeight = 575;
constexpr int kSourceGridHeight = 80;
constexpr int kMappingGridHeight = 134;
constexpr int kBottomBandHeight = 149;

// Where the window keeps its convenience between runs (QSettings keys).
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kBandsKey = QStringLiteral("window/bands");
const QString kPairingKey = QStringLiteral("window/pairing");

// Keeps captions whole in a column whose width the window decides: each button
// shows its caption on one line where it fits, else on two (the break given),
// and is as tall as its lines need.
class CaptionFit : public QObject {
public:
    struct Caption {
        QToolButton* button;
        QString oneLine;
        QString twoLines;
    };
    CaptionFit(QWidget* column, std::vector<Caption> captions) : QObject(column), captions_(std::move(captions)) {
        column->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the column's layout hands out the new width: the buttons take
        // the column's width inside its margins.
        if (event->type() == QEvent::Resize) {
            auto* column = static_cast<QWidget*>(watched);
            const QMargins m = column->layout() ? column->layout()->contentsMargins() : QMargins();
            fit(static_cast<QResizeEvent*>(event)->size().width() - m.left() - m.right());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit(int width) const {
        for (const Caption& c : captions_) {
            QStyleOptionToolButton option;
            option.initFrom(c.button);
            const int margins =
                c.button->style()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(0, 0), c.button).width();
            const bool fits = c.button->fontMetrics().horizontalAdvance(c.oneLine) + margins <= width;
            c.button->setText(fits ? c.oneLine : c.twoLines);
            c.button->setFixedHeight(fits ? 22 : 36);
        }
    }
    std::vector<Caption> captions_;
};

// The title for the prompts' boxes, made from the path of the running executable. It needs the
// application object, which knows that path.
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
    // What a run stopped for the window's closing would have said in a box.
    lock_->setSayWhileClosing([this](const std::string& message) {
        const QString text = window::FromProgramText(message);
        std::cerr << text.toStdString() << '\n' << std::flush;
        statusBar()->showMessage(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    });
    lock_->setOnCancel([this] { workbench_.requestCancel(); });
    pump_ = std::make_unique<window::CallPump>();
    bindModels();
    updateReportButtons();
    workbench_.addObserver(this);
    // The window's reads list the workbook's sheets for the selector and offer
    // the template that fits a sheet read without pairs.
    workbench_.sheetLoading().setListSheets(true);
    workbench_.sheetLoading().setOfferTemplate(true);

    // The status line: what a command chose on its own (the title row of a sheet).
    statusBar()->setObjectName(QStringLiteral("StatusLine"));
    statusBar()->setSizeGripEnabled(false);
    resize(kDesignedWidth, kDesignedHeight);
    // Centred on the desktop when it opens.
    if (QScreen* s = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
}

TFormItemfeed::~TFormItemfeed() { workbench_.removeObserver(this); }

// Handlers ask through this method rather than qtPrompts_, so injected prompts take the place of
// the dialogs.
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
    // An empty QRect() is not valid and leaves the placing to a layout; the buttons in Panel1 and
    // Panel5 pass fixed positions.
    if (geometry.isValid()) b->setGeometry(geometry);
    return b;
}

void TFormItemfeed::buildControls() {
    auto* client = Named(new QWidget(this), "ClientArea");
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    // Built top to bottom. Below the file row the bands share the height through
    // splitters the clerk can drag: BandSplitter between the pairing area
    // (Panel2) and the bottom band (Panel3), PairingSplitter inside Panel2
    // between the source grid, the lists and the mapping grid. A taller window
    // gives its extra height to the bottom band, whose staging grid is where the
    // clerk works longest.
    column->addWidget(buildFileRow(client));
    BandSplitter = Named(new QSplitter(Qt::Vertical, client), "BandSplitter");
    BandSplitter->setChildrenCollapsible(false);
    BandSplitter->setHandleWidth(5);
    BandSplitter->addWidget(buildPairingArea(BandSplitter));
    BandSplitter->addWidget(buildCommandBand(BandSplitter));
    BandSplitter->setStretchFactor(0, 0);
    BandSplitter->setStretchFactor(1, 1);
    column->addWidget(BandSplitter, 1);
    connectHandlers();
    connectFunctionKeys();
    setFocusOrder();
    // Which grid or list the keys go to is seen at a glance.
    for (QWidget* view :
         std::initializer_list<QWidget*>{AdvStringGrid1, DBGridCol, DBGridCol2, DBGridData, DBGrid1, ReportList})
        window::ShowFocusFrame(view);
}

QFrame* TFormItemfeed::buildFileRow(QWidget* client) {
    // Top band: the file row.
    Panel1 = MakePanel(client, "Panel1");
    Panel1->setFixedHeight(41);
    Edit1 = Named(new QLineEdit(Panel1), "Edit1");
    Edit1->setGeometry(8, 8, 321, 21);
    SpeedButton1 = speedButton(Panel1, "SpeedButton1", QStringLiteral("讀取來源檔"), QRect(330, 8, 109, 22));
    // The path box keeps its designed place and takes the width the window gains
    // beyond its designed width; the button stays beside it.
    Panel1->installEventFilter(new window::StretchAlong(Panel1, Edit1, SpeedButton1, kDesignedWidth));
    SpeedButton1->setIcon(window::OpenFileIcon());
    SpeedButton1->setIconSize(QSize(16, 16));
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SheetLabel = Named(new QLabel(QStringLiteral("工作表"), Panel1), "SheetLabel");
    SheetLabel->setGeometry(448, 8, 44, 22);
    SheetBox = Named(new QComboBox(Panel1), "SheetBox");
    SheetBox->setGeometry(494, 8, 200, 22);
    SheetBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SheetLabel->setBuddy(SheetBox);
    SheetLabel->hide();
    SheetBox->hide();
    return Panel1;
}

QFrame* TFormItemfeed::buildPairingArea(QWidget* client) {
    // Middle: source grid, the pairing area, the mapping grid.
    Panel2 = MakePanel(client, "Panel2");
    auto* middle = new QVBoxLayout(Panel2);
    middle->setContentsMargins(1, 1, 1, 1);
    middle->setSpacing(0);
    PairingSplitter = Named(new QSplitter(Qt::Vertical, Panel2), "PairingSplitter");
    PairingSplitter->setChildrenCollapsible(false);
    PairingSplitter->setHandleWidth(5);
    middle->addWidget(PairingSplitter);
    AdvStringGrid1 = Named(new window::SourceGridView(PairingSplitter), "AdvStringGrid1");
    AdvStringGrid1->setMinimumHeight(44);  // the title row and one row of data
    PairingSplitter->addWidget(AdvStringGrid1);

    Panel4 = MakePanel(PairingSplitter, "Panel4");
    Panel4->setMinimumHeight(60);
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
    ClearPairsButton = speedButton(gap, "ClearPairsButton", QStringLiteral("清除關聯"), QRect());
    ClearPairsButton->setToolTip(QStringLiteral("清除全部關聯（先詢問）"));
    ClearPairsButton->setFixedHeight(22);
    ClearPairsButton->setMinimumWidth(0);
    ClearPairsButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    gapColumn->addSpacing(4);
    gapColumn->addWidget(ClearPairsButton);
    gapColumn->addStretch(1);
    pairing->addWidget(gap, 1);
    // The gap between the two 320-pixel lists is some 40 pixels wide at the
    // designed size: there the two longer captions take two lines.
    new CaptionFit(gap, {{AutoPairButton, QStringLiteral("自動關聯"), QStringLiteral("自動\n關聯")},
                         {ClearPairsButton, QStringLiteral("清除關聯"), QStringLiteral("清除\n關聯")}});
    DBGridCol2 = Named(new DataGridView(Panel4), "DBGridCol2");
    DBGridCol2->setFixedWidth(320);
    pairing->addWidget(DBGridCol2);
    PairingSplitter->addWidget(Panel4);

    DBGridData = Named(new DataGridView(PairingSplitter), "DBGridData");
    DBGridData->setMinimumHeight(50);
    PairingSplitter->addWidget(DBGridData);
    // Height the pairing area gains goes to the sheet and the lists.
    PairingSplitter->setStretchFactor(0, 1);
    PairingSplitter->setStretchFactor(1, 1);
    PairingSplitter->setStretchFactor(2, 0);
    return Panel2;
}

QFrame* TFormItemfeed::buildCommandBand(QWidget* client) {
    // Bottom band: command panel, staging grid, progress bar.
    Panel3 = MakePanel(client, "Panel3");
    Panel3->setMinimumHeight(100);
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
    UpdateChoiceButton =
        speedButton(Panel5, "UpdateChoiceButton", QStringLiteral("更新已存在商品…"), QRect(8, 104, 161, 20));
    UpdateChoiceButton->setToolTip(QStringLiteral("選擇已存在的商品要更新哪些欄位"));
    UpdateChoiceLine = Named(new QLabel(Panel5), "UpdateChoiceLine");
    UpdateChoiceLine->setGeometry(QRect(8, 125, 170, 18));
    UpdateChoiceLine->setTextFormat(Qt::PlainText);
    UpdateChoiceLine->setText(QStringLiteral("全部不更新"));
    Panel5->setVisible(false);  // until a source sheet has been read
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
    UndoInterruptedButton = speedButton(page, "UndoInterruptedButton", QStringLiteral("復原上次中斷的寫入"), QRect());
    UndoInterruptedButton->setToolTip(QStringLiteral("上次的寫入未完成：依其日誌刪除已寫入、其後未再修改的商品"));
    buttons->addWidget(SaveReportButton);
    buttons->addWidget(UndoWriteButton);
    buttons->addWidget(UndoInterruptedButton);
    ReportChoice = Named(new QComboBox(page), "ReportChoice");
    ReportChoice->setToolTip(QStringLiteral("本次轉檔後的每次寫入各有報告"));
    ReportChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ReportChoice->setVisible(false);
    buttons->addWidget(ReportChoice);
    buttons->addStretch(1);
    ReportFilter = Named(new QComboBox(page), "ReportFilter");
    ReportFilter->setToolTip(QStringLiteral("報告中要顯示的行"));
    ReportFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    buttons->addWidget(ReportFilter);
    ReportShown = Named(new QLabel(page), "ReportShown");
    ReportShown->setTextFormat(Qt::PlainText);
    buttons->addWidget(ReportShown);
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
    connect(ClearPairsButton, &QToolButton::clicked, this, [this] { ClearPairsButtonClick(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    connect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
    connect(CheckButton, &QToolButton::clicked, this, [this] { CheckButtonClick(); });
    connect(CancelButton, &QToolButton::clicked, this, [this] { CancelButtonClick(); });
    connect(UpdateChoiceButton, &QToolButton::clicked, this, [this] { UpdateChoiceButtonClick(); });
    connect(SaveReportButton, &QToolButton::clicked, this, [this] { SaveReportButtonClick(); });
    connect(UndoWriteButton, &QToolButton::clicked, this, [this] { UndoWriteButtonClick(); });
    connect(UndoInterruptedButton, &QToolButton::clicked, this, [this] { UndoInterruptedButtonClick(); });
    connect(ReportList, &QTableView::clicked, this,
            [this](const QModelIndex& i) { ReportListClick(ReportFiltered->lineOf(i.row())); });
    connect(ReportChoice, &QComboBox::activated, this, [this](int index) { ReportChoiceActivated(index); });
    connect(ReportFilter, &QComboBox::activated, this, [this](int entry) {
        ReportFiltered->choose(entry);
        ReportShown->setText(ReportFiltered->shownText());
    });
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
    // Edit1 is editable; what the user types stays there until the next read,
    // or until Enter reads it.
    connect(Edit1, &QLineEdit::textEdited, this,
            [this](const QString& text) { workbench_.setSourcePath(QFile::encodeName(text).toStdString()); });
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Edit1KeyReturn(); });
    connect(SheetBox, &QComboBox::activated, this, [this](int index) { SheetBoxActivated(index); });
    DBGridCol->keyHandler = [this](QKeyEvent* e) { return DBGridColKeyDown(e); };
    DBGridCol2->keyHandler = [this](QKeyEvent* e) { return DBGridColKeyDown(e); };
    DBGridData->keyHandler = [this](QKeyEvent* e) { return DBGridDataKeyDown(e); };
    DBGrid1->keyHandler = [this](QKeyEvent* e) { return DBGrid1KeyDown(e); };
}

void TFormItemfeed::connectFunctionKeys() {
    // The speed buttons take no focus and keep their captions without mnemonics;
    // each has a function key instead, named in its tooltip. A key does what a
    // click would: nothing while the button is hidden or off. F2 stays the
    // grids' "edit this cell".
    struct Key {
        QToolButton* button;
        QKeySequence key;
    };
    const Key keys[] = {
        {SpeedButton1, QKeySequence(Qt::Key_F3)},
        {SpeedButton2, QKeySequence(Qt::Key_F4)},
        {AutoPairButton, QKeySequence(Qt::SHIFT | Qt::Key_F4)},
        {SpeedButton3, QKeySequence(Qt::SHIFT | Qt::Key_F7)},
        {SpeedButton4, QKeySequence(Qt::Key_F7)},
        {SpeedButton5, QKeySequence(Qt::Key_F5)},
        {SpeedButton6, QKeySequence(Qt::Key_F6)},
        {CheckButton, QKeySequence(Qt::Key_F8)},
        {SpeedButton7, QKeySequence(Qt::Key_F9)},
    };
    for (const Key& k : keys) {
        auto* shortcut = new QShortcut(k.key, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        QToolButton* button = k.button;
        connect(shortcut, &QShortcut::activated, button, [this, button] {
            if (button->isEnabled() && button->isVisibleTo(this)) button->click();
        });
        const QString what = button->toolTip().isEmpty() ? button->text() : button->toolTip();
        button->setToolTip(what + QStringLiteral(" (") + k.key.toString(QKeySequence::NativeText) + QLatin1Char(')'));
    }
    // The report panel's two commands answer their keys from anywhere in the
    // window, bringing the panel forward; they take the focus too (Space presses).
    const Key reportKeys[] = {
        {SaveReportButton, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {UndoWriteButton, QKeySequence(Qt::SHIFT | Qt::Key_F9)},
    };
    for (const Key& k : reportKeys) {
        auto* shortcut = new QShortcut(k.key, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        QToolButton* button = k.button;
        button->setFocusPolicy(Qt::StrongFocus);
        connect(shortcut, &QShortcut::activated, button, [this, button] {
            if (!button->isEnabled()) return;
            StagingTabs->setCurrentWidget(button->parentWidget());
            button->click();
        });
        const QString what = button->toolTip().isEmpty() ? button->text() : button->toolTip();
        button->setToolTip(what + QStringLiteral(" (") + k.key.toString(QKeySequence::NativeText) + QLatin1Char(')'));
    }
    // Shift+F10 (and the Menu key) opens the source grid's menu at its current cell.
    for (const QKeySequence& menuKey : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(menuKey, AdvStringGrid1);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, AdvStringGrid1, [this] {
            const QModelIndex cell = AdvStringGrid1->currentIndex();
            const QPoint at = cell.isValid() ? AdvStringGrid1->visualRect(cell).center() : QPoint(4, 4);
            Q_EMIT AdvStringGrid1->customContextMenuRequested(at);
        });
    }
}

void TFormItemfeed::setFocusOrder() {
    // Tab walks the controls that take the focus, top to bottom; the grids pass
    // Tab on (arrows move inside them), so no grid keeps the focus to itself.
    const std::vector<QWidget*> order = {Edit1,   AdvStringGrid1,        DBGridCol,        DBGridCol2,      DBGridData,
                                         DBGrid1, StagingTabs->tabBar(), SaveReportButton, UndoWriteButton, ReportList};
    for (QWidget* w : order)
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) view->setTabKeyNavigation(false);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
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
    // The working tables' columns in the clerk's words (their field names, which
    // templates store, stay); the source column's number counted from 1.
    DS_GridCol->setHeading("DisplayName", QStringLiteral("欄位"));
    DS_GridCol->setHeading("ColumnWidth", QStringLiteral("寬度"));
    DS_GridCol2->setHeading("ColNo", QStringLiteral("欄"), 1);
    DS_GridCol2->setHeading("ColName", QStringLiteral("欄位標題"));
    DS_GridData->setHeading("Tar_DisplayName", QStringLiteral("目標欄位"));
    DS_GridData->setHeading(core::kSourceFieldNameField, QStringLiteral("來源欄位"));
    // The one staging field without a label of its own.
    DS_GridCol->setShownText("DisplayName", "PROD_SCALE", QStringLiteral("規格"));
    DS_GridData->setShownText("Tar_DisplayName", "PROD_SCALE", QStringLiteral("規格"));
    DS_Product = bind(t.product, "DS_Product", DBGrid1, true);
    DS_Product->setHeading("PROD_SCALE", QStringLiteral("規格"));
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
    ReportFiltered = Named(new window::ReportFilterModel(ReportLines, this), "ReportFiltered");
    ReportList->setModel(ReportFiltered);
    // A click on a heading sorts by it; the report's own order until then.
    ReportList->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ReportList->setSortingEnabled(true);
    showReportFilter();

    SourceCells = Named(new window::SourceGridModel(workbench_.grid(), this), "SourceCells");
    AdvStringGrid1->setSourceModel(SourceCells);
}

// Wraps the handlers' commands, because an exception must not travel on into Qt's event loop. A
// message from the failure is shown and the window stays usable.
void TFormItemfeed::run(const std::function<void()>& body) {
    try {
        // Stores a value still being typed, so the command works with what the clerk sees. It
        // stands inside the try: if the value is refused with an exception, the command does not
        // start.
        DBGrid1->commitEdit();
        body();
    } catch (const std::exception& e) {
        prompts().errorBox(e.what());
    }
}

void TFormItemfeed::runLocked(const QString& step, const std::function<void(core::Prompts&)>& body) {
    if (lock_->locked()) return;
    // Every command is off while one runs; what was on comes back afterwards.
    const std::vector<QWidget*> commands = {
        Edit1,           SpeedButton1,          SpeedButton2,       AutoPairButton, ClearPairsButton, SpeedButton3,
        SpeedButton4,    SpeedButton5,          SpeedButton6,       SpeedButton7,   CheckButton,      SaveReportButton,
        UndoWriteButton, UndoInterruptedButton, UpdateChoiceButton, ReportChoice};
    std::vector<QWidget*> disabled;
    for (QWidget* w : commands) {
        if (!w->isEnabled()) continue;
        w->setEnabled(false);
        disabled.push_back(w);
    }
    CancelButton->setVisible(true);
    qtPrompts_->setProgressStep(step);
    {
        window::CommandLock::Held held(*lock_);
        window::LockedPrompts locked(prompts(), *lock_);
        // Only under the lock may events be handled while a call waits.
        workbench_.setCallRunner([this](const std::function<void()>& call) { pump_->run(call); });
        // A failure goes to the locked prompts too: no box once the window closes.
        try {
            DBGrid1->commitEdit();
            body(locked);
        } catch (const std::exception& e) {
            locked.errorBox(e.what());
        }
        workbench_.setCallRunner({});
    }
    CancelButton->setVisible(false);
    qtPrompts_->setProgressStep(QString());
    for (QWidget* w : disabled) w->setEnabled(true);
    updateReportButtons();
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

bool TFormItemfeed::commandRunning() const { return lock_->locked(); }

void TFormItemfeed::showTableError(const std::exception& e) {
    // A value the staging grid cannot take: said in the clerk's words (every
    // field of the staging table that refuses a text is a number).
    const std::string message = e.what();
    const std::string invalid = "Invalid value for field '";
    if (message.starts_with(invalid) && message.ends_with("'") && message.size() > invalid.size()) {
        const std::string label = message.substr(invalid.size(), message.size() - invalid.size() - 1);
        prompts().errorBox(label + core::Big5("必須是數字"));
        return;
    }
    prompts().errorBox(message);
}

void TFormItemfeed::showFigures() {
    // Stale outcomes are passed along so that the text can take them into account.
    const std::string line = workbench::texts::FiguresLine(workbench_.report(), workbench_.outcomes().stale());
    FiguresLine->setText(window::FromProgramText(line));
    FiguresLine->setToolTip(FiguresLine->text());
}

void TFormItemfeed::updateReportButtons() {
    if (lock_->locked()) return;  // the run gives them back when it ends
    SaveReportButton->setEnabled(workbench_.shownReport().kind != core::Report::Kind::None);
    UndoWriteButton->setEnabled(workbench_.hasSession() && workbench_.canUndo());
    UndoInterruptedButton->setVisible(workbench_.hasSession() && workbench_.hasInterruptedWrite());
}

// --- Handlers -------------------------------------------------------------------

void TFormItemfeed::FormShow() {
    run([this] { workbench_.setUpWorkingTables(prompts()); });
    // A write cut short last time (the program killed, the machine down) is
    // offered for undoing from its journal.
    if (workbench_.hasSession() && workbench_.findInterruptedWrite())
        StagingTabs->setCurrentWidget(UndoInterruptedButton->parentWidget());
    updateReportButtons();
}

void TFormItemfeed::SpeedButton1Click() {
    run([this] {
        // Pairs are offered only after a sheet was read; a false return ends the command here.
        if (workbench_.readSourceSheet(prompts())) workbench_.offerSuggestedPairs(prompts());
    });
}

void TFormItemfeed::SheetBoxActivated(int index) {
    const int number = SheetBox->itemData(index).toInt();
    run([this, number] {
        if (workbench_.readSheetNumber(number, prompts())) workbench_.offerSuggestedPairs(prompts());
    });
    fillSheetBox();  // a failed read keeps the earlier sheet, and says so
}

void TFormItemfeed::fillSheetBox() {
    const QSignalBlocker blocker(SheetBox);
    SheetBox->clear();
    int holding = 0;
    const std::vector<sheet::SheetSummary>& sheets = workbench_.sheets();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (!sheets[i].holdsCells) continue;
        ++holding;
        QString text = window::FromProgramText(sheets[i].name);
        if (sheets[i].hidden) text += QStringLiteral(" (隱藏)");
        SheetBox->addItem(text, static_cast<int>(i) + 1);
        if (sheets[i].name == workbench_.grid().SheetName()) SheetBox->setCurrentIndex(SheetBox->count() - 1);
    }
    SheetLabel->setVisible(holding > 1);
    SheetBox->setVisible(holding > 1);
}

void TFormItemfeed::Edit1KeyReturn() {
    run([this] {
        if (workbench_.readTypedSourcePath(prompts())) workbench_.offerSuggestedPairs(prompts());
    });
}

bool TFormItemfeed::DBGridColKeyDown(QKeyEvent* event) {
    // Enter (or Space) in either list pairs its current records, as "關聯" does.
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
    // Enter on the number pad carries KeypadModifier, which is masked out so that it counts as
    // plain Enter. With Shift, Ctrl or Alt the key stays the grid's.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    SpeedButton2Click();
    return true;
}

void TFormItemfeed::AdvStringGrid1ClickCell(int /*ARow*/, int ACol) {
    run([&] { workbench_.selectSourceColumn(ACol, prompts()); });
}

void TFormItemfeed::AutoPairButtonClick() {
    run([this] { workbench_.suggestPairs(prompts()); });
}

void TFormItemfeed::ClearPairsButtonClick() {
    run([this] { workbench_.clearPairs(prompts()); });
}

void TFormItemfeed::AdvStringGrid1TitleRow(int ARow) {
    // ARow counts from the first row shown, which is the current title row. With title row 2, a
    // choice on view row 3 makes grid row 5 the new title row.
    run([&] { workbench_.setTitleRow(workbench_.titleRow() + ARow, prompts()); });
}

void TFormItemfeed::AdvStringGrid1AllRows() {
    // Title row 0 is the first row of the grid, so no row is hidden above it.
    run([&] { workbench_.setTitleRow(0, prompts()); });
}

void TFormItemfeed::SpeedButton2Click() {
    // Also reached from Enter and Space in the two lists and from F4.
    run([this] { workbench_.pairCurrentColumns(prompts()); });
}

bool TFormItemfeed::DBGridDataKeyDown(QKeyEvent* event) {
    // Only Delete acts, whatever the modifiers (the grid is read-only); every
    // other key is the grid's.
    if (event->key() != Qt::Key_Delete) return false;
    // The key counts as handled whatever comes of the command, so Delete does not go on to the
    // grid.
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
    runLocked(QStringLiteral("轉檔中"), [this](core::Prompts& p) { workbench_.confirmConversion(p); });
}

void TFormItemfeed::SpeedButton7Click() {
    runLocked(QStringLiteral("寫入中"), [this](core::Prompts& p) { workbench_.writeProducts(p); });
}

void TFormItemfeed::CheckButtonClick() {
    runLocked(QStringLiteral("檢查中"), [this](core::Prompts& p) { workbench_.checkProducts(p); });
}

// Just sets a flag; the command stops when it next asks. Outside a run the request has no effect.
void TFormItemfeed::CancelButtonClick() { lock_->requestCancel(); }

void TFormItemfeed::SaveReportButtonClick() {
    // Under the lock like the write: progress and "取消" (a save stopped leaves
    // nothing under the chosen name).
    runLocked(QStringLiteral("正在儲存報告…"), [this](core::Prompts& p) { workbench_.saveReport(p); });
}

void TFormItemfeed::UndoWriteButtonClick() {
    // Under the lock like the write: progress, "取消" and Escape (an undo stopped
    // deletes nothing).
    runLocked(QStringLiteral("復原中"), [this](core::Prompts& p) { workbench_.confirmUndoLastWrite(p); });
}

void TFormItemfeed::UndoInterruptedButtonClick() {
    runLocked(QStringLiteral("復原中"), [this](core::Prompts& p) { workbench_.confirmUndoInterruptedWrite(p); });
}

void TFormItemfeed::ReportChoiceActivated(int index) {
    run([this, index] { workbench_.showSeriesReport(index - 1, prompts()); });
}

void TFormItemfeed::ReportListClick(int line) {
    // An earlier write's report is not what the staging rows' outcomes came from.
    if (workbench_.shownSeriesReport() >= 0) return;
    const core::Report& report = workbench_.report();
    if (line < 0 || line >= static_cast<int>(report.lines.size())) return;
    const core::ReportLine& l = report.lines[static_cast<std::size_t>(line)];
    if (l.outcome == core::Outcome::ConversionFailed) {
        // The sheet row that did not convert.
        const int shown = l.gridRow - SourceCells->firstRow();
        if (shown < 0 || shown >= SourceCells->rowCount()) return;
        // The cell that failed, else the row's first.
        const int col = l.gridColumn >= 0 && l.gridColumn < SourceCells->columnCount() ? l.gridColumn : 0;
        const QModelIndex cell = SourceCells->index(shown, col);
        AdvStringGrid1->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        AdvStringGrid1->scrollTo(cell);
        return;
    }
    const int row = workbench_.outcomes().rowOfLine(line);
    if (row < 0) return;
    StagingTabs->setCurrentWidget(DBGrid1);
    core::Table& product = workbench_.tables().product;
    if (DS_Product->guarded([&] { product.moveTo(row); })) DBGrid1->showCurrent();
}

void TFormItemfeed::closeEvent(QCloseEvent* event) {
    if (lock_->locked()) {
        // The command is on the stack: the window closes once it has stopped.
        event->ignore();
        if (closeAfterRun_) return;
        if (sessionEnding_ || prompts().confirmDefaultNo(core::Big5("作業進行中，確定停止並關閉視窗?"))) {
            closeAfterRun_ = true;
            closeConfirmed_ = true;  // the clerk has said yes to closing
            lock_->requestClose();
        }
        return;
    }
    // Staged products that closing would lose; not asked when the session ends.
    const int unwritten = workbench_.outcomes().unwrittenCount();
    if (!sessionEnding_ && !closeConfirmed_ && unwritten > 0 &&
        !prompts().confirmDefaultNo(workbench::texts::UnwrittenOnClose(unwritten))) {
        event->ignore();
        return;
    }
    closeConfirmed_ = false;
    saveLayout();
    QMainWindow::closeEvent(event);
}

bool TFormItemfeed::DBGrid1KeyDown(QKeyEvent* event) {
    core::Table& product = workbench_.tables().product;
    if (!product.active()) return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Delete:
            if (mods != Qt::ControlModifier) return false;
            if (product.displayRowCount() == 0) return true;
            if (window::ShowBox(this, window::BoxKind::DeleteRecord, QStringLiteral("確定刪除這筆暫存商品?")))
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

// --- What the window keeps between runs -------------------------------------------

void TFormItemfeed::rememberIn(QSettings* settings) {
    // saveLayout writes through this pointer on closing, so the settings object must still exist
    // then. With null, nothing is restored or saved.
    settings_ = settings;
    qtPrompts_->rememberFoldersIn(settings);
    if (!settings_) return;
    const QByteArray geometry = settings_->value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    bool restored = false;
    const QByteArray bands = settings_->value(kBandsKey).toByteArray();
    if (!bands.isEmpty()) restored = BandSplitter->restoreState(bands);
    const QByteArray pairing = settings_->value(kPairingKey).toByteArray();
    // The restore stands to the left of &&, so the pairing area is restored even if the bands were
    // not. If either call fails, layoutRestored_ is false and the first show applies the designed
    // sizes.
    if (!pairing.isEmpty()) restored = PairingSplitter->restoreState(pairing) && restored;
    layoutRestored_ = restored;
}

void TFormItemfeed::saveLayout() {
    if (!settings_) return;
    settings_->setValue(kGeometryKey, saveGeometry());
    settings_->setValue(kBandsKey, BandSplitter->saveState());
    settings_->setValue(kPairingKey, PairingSplitter->saveState());
    // Writes the values out now instead of waiting for Qt to do it later.
    settings_->sync();
}

void TFormItemfeed::applyDesignedSizes() {
    // The bands' designed heights, and whatever the window has beyond its designed
    // height to the bottom band: the splitters hand out the height in proportion
    // to these sizes.
    centralWidget()->layout()->activate();
    const int extra = std::max(0, height() - kDesignedHeight);
    // The splitter's height less its one handle is what the two bands share.
    const int bands = BandSplitter->height() - BandSplitter->handleWidth();
    // Keeps 200 for the pairing area where it can, but does not push the bottom band below 149.
    // With bands 700 and extra 200 it is min(349, max(500, 149)) = 349, leaving 351 above; with
    // bands 300 and no extra it is 149, leaving 151.
    const int bottom = std::min(kBottomBandHeight + extra, std::max(bands - 200, kBottomBandHeight));
    BandSplitter->setSizes({bands - bottom, bottom});
    // The sizes just set change Panel2's height; its layout has to run before PairingSplitter's
    // height is read.
    Panel2->layout()->activate();
    // Three panes have two handles between them.
    const int pairing = PairingSplitter->height() - 2 * PairingSplitter->handleWidth();
    // The lists take the rest, but ask for at least 60: a pairing height of 350 gives 350 - 80 -
    // 134 = 136, and one of 250 would give 36 and is raised to 60.
    PairingSplitter->setSizes(
        {kSourceGridHeight, std::max(pairing - kSourceGridHeight - kMappingGridHeight, 60), kMappingGridHeight});
}

void TFormItemfeed::watchStopSignals() {
    const int fd = core::StopSignals::pipeReadEnd();
    // Without a pipe there is nothing to watch, and a second call must not add a second notifier.
    if (fd < 0 || stopNotifier_) return;
    stopNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(stopNotifier_, &QSocketNotifier::activated, this, [this] {
        // Emptied first, because the notifier would keep firing for as long as the pipe has
        // something to read.
        core::StopSignals::drainPipe();
        endSession();
    });
}

void TFormItemfeed::endSession() {
    // SIGTERM or SIGINT: the session ends. A running command stops at its next
    // record or batch and the window closes after it; boxes that are open are
    // answered as closed; no question is asked.
    sessionEnding_ = true;
    for (int open = 0; open < 16; ++open) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        modal->close();
    }
    if (lock_->locked()) {
        closeAfterRun_ = true;
        lock_->requestClose();
        return;
    }
    QTimer::singleShot(0, this, [this] { close(); });
}

// --- Window events --------------------------------------------------------------

void TFormItemfeed::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimized window is
    // restored. Neither that nor a later show may set up the working tables again.
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        // Done here and not in the constructor, because the splitters' heights are needed.
        if (!layoutRestored_) applyDesignedSizes();
        FormShow();
    }
}

void TFormItemfeed::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        // The separators that numbers and dates are read and written with.
        core::ReadLocaleSettings();
        // Repaints the window so that what it shows can pick up the new separators.
        update();
    }
    QMainWindow::changeEvent(event);
}

// --- What the workbench reports ---------------------------------------------------

void TFormItemfeed::sourcePathChanged() {
    // setText does not emit textEdited, so the path is not sent back to the workbench. decodeName
    // undoes the encodeName applied to typed text.
    Edit1->setText(QFile::decodeName(QByteArray::fromStdString(workbench_.sourcePath())));
}

void TFormItemfeed::sourceGridReplaced() {
    SourceCells->reload();
    fillSheetBox();
    // A text file cut at another separator than the comma says which; nothing of
    // the earlier sheet's status stays.
    if (const std::string& separator = workbench_.grid().Separator();
        !separator.empty() && separator != core::Big5("逗號 ,"))
        statusBar()->showMessage(QStringLiteral("分隔字元：") + window::FromProgramText(separator));
    else if (!SheetBox->isHidden())
        statusBar()->showMessage(QStringLiteral("工作表：") + window::FromProgramText(workbench_.grid().SheetName()));
    else
        statusBar()->clearMessage();
    // The sheet reader paints the new sheet before the command goes on.
    AdvStringGrid1->viewport()->repaint();
}

// Hiding the panel also switches off the function keys of the buttons on it.
void TFormItemfeed::commandPanelChanged() { Panel5->setVisible(workbench_.commandPanelShown()); }

void TFormItemfeed::titleRowChanged() {
    const int row = workbench_.titleRow();
    SourceCells->setFirstRow(row);
    AdvStringGrid1->viewport()->repaint();
    // The sheet row as the spreadsheet application numbers it (the grid's first row
    // is the used range's first row, which need not be the sheet's first).
    const int sheetRow = workbench_.grid().FirstRow() + row + 1;
    QString line = row == 0 ? QStringLiteral("標題列：第 %1 列").arg(sheetRow)
                            : QStringLiteral("標題列：第 %1 列（其上 %2 列不轉入）").arg(sheetRow).arg(row);
    // A text file cut at another separator than the comma: which one.
    if (const std::string& separator = workbench_.grid().Separator();
        !separator.empty() && separator != core::Big5("逗號 ,"))
        line += QStringLiteral("；分隔字元：") + window::FromProgramText(separator);
    if (!SheetBox->isHidden())
        line += QStringLiteral("；工作表：") + window::FromProgramText(workbench_.grid().SheetName());
    statusBar()->showMessage(line);
}

void TFormItemfeed::showReportFilter() {
    ReportFilter->clear();
    ReportFilter->addItems(ReportFiltered->entries());
    ReportFilter->setCurrentIndex(ReportFiltered->chosen());
    ReportShown->setText(ReportFiltered->shownText());
}

void TFormItemfeed::showReportLines() {
    ReportLines->show(workbench_.shownReport());
    ReportFiltered->reportReplaced();
    showReportFilter();
    ReportList->resizeColumnsToContents();
    const int lines = static_cast<int>(workbench_.shownReport().lines.size());
    StagingTabs->setTabText(1, lines > 0 ? QStringLiteral("報告 (%1)").arg(lines) : QStringLiteral("報告"));
    fillReportChoice();
}

void TFormItemfeed::fillReportChoice() {
    const QSignalBlocker blocker(ReportChoice);
    ReportChoice->clear();
    const int writes = workbench_.seriesSize();
    if (writes > 1) {
        ReportChoice->addItem(QStringLiteral("最新的報告"));
        for (int k = 1; k <= writes; ++k) ReportChoice->addItem(QStringLiteral("第 %1 次寫入").arg(k));
        ReportChoice->setCurrentIndex(workbench_.shownSeriesReport() + 1);
    }
    ReportChoice->setVisible(writes > 1);
}

void TFormItemfeed::reportChanged() {
    showReportLines();
    // After a write: which supplier's template the pairs came from.
    if (workbench_.report().kind == core::Report::Kind::Write && !workbench_.templateUsed().empty())
        statusBar()->showMessage(QStringLiteral("已寫入；設定檔：") +
                                 QFile::decodeName(QByteArray::fromStdString(workbench_.templateUsed())));
    showFigures();
    updateReportButtons();
}

void TFormItemfeed::reportReleased() {
    // The lines the panel showed are gone until the run's report comes.
    showReportLines();
}

void TFormItemfeed::shownReportChanged() {
    showReportLines();
    updateReportButtons();
}

void TFormItemfeed::outcomesChanged() {
    // The marks are read from the outcomes when drawn, so the model needs a notice and no data.
    DS_Product->marksChanged();
    showFigures();
}

void TFormItemfeed::lastWriteChanged() {
    updateReportButtons();
    fillReportChoice();
}

void TFormItemfeed::columnVisibilityChanged(core::Table& table) {
    // Compares addresses to find the model bound to this very table; for a table without a model
    // here nothing happens.
    for (TableModel* m : {DS_Product, DS_GridCol, DS_GridCol2, DS_GridData})
        if (&m->table() == &table) m->syncColumns();
}

void TFormItemfeed::UpdateChoiceButtonClick() {
    if (lock_->locked()) return;
    window::UpdateChoiceDialog dialog(this, workbench::PairedUpdateFields(workbench_.tables().dataMaping),
                                      workbench_.updateFields(), workbench_.tables().product);
    if (dialog.exec() == QDialog::Accepted) setUpdateChoice(dialog.chosen());
}

void TFormItemfeed::setUpdateChoice(std::vector<std::string> fields) {
    workbench_.setUpdateFields(std::move(fields));
    UpdateChoiceLine->setText(
        window::FromProgramText(workbench::UpdateChoiceText(workbench_.updateFields(), workbench_.tables().product)));
    UpdateChoiceLine->setToolTip(UpdateChoiceLine->text());
}
