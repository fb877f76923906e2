#pragma once
// core::Prompts with Qt: the three message boxes, the error box, the file dialogs,
// the progress bar and the busy pointer of the window.
//
// Messages arrive as CP950 bytes and are converted for display; file names are
// file-system text and go through QFile::encodeName/decodeName only.
#include <QElapsedTimer>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "core/Prompts.h"

class QProgressBar;
class QWidget;

namespace window {

// The program's text (CP950 bytes) as a QString.
QString FromProgramText(const std::string& bytes);

// The application's title: the program file's name without folder and extension,
// every character after the first in lower case ("ITEMFEED.exe" -> "Itemfeed").
QString ApplicationTitle(const std::filesystem::path& programFile);

// The filter list of a QFileDialog from the VCL form "description|pattern|...";
// a pattern list "*.a;*.b" becomes "*.a *.b".
QStringList DialogFilters(const std::string& vclFilter);

// The kinds of message box the window uses; each fixes caption, icon and buttons.
enum class BoxKind {
    Warning,                // "Warning", exclamation icon, "OK"
    Confirmation,           // "Confirm", question icon, "&Yes" (default) / "&No" (Escape)
    ConfirmationDefaultNo,  // the same with "&No" the default button
    Information,            // "Information", information icon, "OK"
    Error,                  // the application's title, stop icon, "OK"
    DeleteRecord,           // "Confirm", question icon, "OK" (default) / "Cancel" (Escape)
    YesNoCancel,            // "Confirm", question icon, "&Yes" / "&No" / "Cancel" (default, Escape)
    StartupFailure          // "Application Error", stop icon, "OK"
};

// Shows one modal box centred on the screen; true when the accepting button
// ("OK", "&Yes") was pressed (a one-button box always answers true). Escape and
// the title bar's close button press "&No" / "Cancel" in the two-button boxes.
// `title` is used by BoxKind::Error only.
bool ShowBox(QWidget* parent, BoxKind kind, const QString& text, const QString& title = QString());
// The YesNoCancel box: which button was pressed.
core::Prompts::Choice AskYesNoCancel(QWidget* parent, const QString& text);

class QtPrompts : public core::Prompts {
public:
    // `dialogParent` owns the dialogs (the main window); `progressBar` may be null.
    QtPrompts(QWidget* dialogParent, QProgressBar* progressBar, QString applicationTitle);
    ~QtPrompts() override;

    std::optional<std::string> openFileName(const core::FileDialogOptions& options) override;
    std::optional<std::string> saveFileName(const core::FileDialogOptions& options) override;

    void warning(const std::string& message) override;
    bool confirm(const std::string& message) override;
    bool confirmDefaultNo(const std::string& message) override;
    // The main window's status line (when the dialog parent is a QMainWindow).
    void status(const std::string& message) override;
    Choice confirmOrCancel(const std::string& message) override;
    void information(const std::string& message) override;
    void errorBox(const std::string& message) override;

    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    void stepProgress() override;
    // The bar's text, in place of the step's count, until the empty text or the
    // next step.
    void progressPhase(const std::string& phase) override;

    void setBusy(bool busy) override;

    // What the bar says while a long step runs: `verb` ("檢查中") with the count
    // and, after the first second, the time left ("檢查中 62,032 / 100,000 筆 ·
    // 約 5 秒"), renewed at least four times a second. Empty: the bar alone.
    // A step whose progress has gone on for a second (busyAfterMs) shows the
    // busy pointer until it ends, except while a box or dialog asks something.
    void setProgressStep(const QString& verb);
    void setBusyAfterMs(qint64 ms) { busyAfterMs_ = ms; }
    bool stepBusy() const { return stepBusy_; }
    // The bar's text for `position` of `maximum` after `elapsedMs` (no time left
    // before the first second, nor once done).
    static QString ProgressText(const QString& verb, int position, int maximum, qint64 elapsedMs);

    const QString& applicationTitle() const { return title_; }

    // The file dialogs open in the folder where the last one of their kind
    // (core::FileDialogOptions::folderKind) was left, in this run and, with
    // `settings`, in earlier ones; the first of a kind opens in `first`
    // (core::FileDialogOptions::firstFolder, beside the sheet), else the home folder.
    // Null settings: kept for this run only.
    void rememberFoldersIn(QSettings* settings) { settings_ = settings; }
    // The folder the next dialog of `kind` opens in.
    QString folderFor(const std::string& kind, const QString& first = QString()) const;

private:
    std::optional<std::string> fileName(const core::FileDialogOptions& options, bool save);
    void showProgress(bool rangeChanged);
    // The step's busy pointer goes (a box is shown, or the step ended).
    void endStepBusy();

    QPointer<QWidget> parent_;
    QPointer<QProgressBar> bar_;
    QString title_;
    QPointer<QSettings> settings_;
    QHash<QString, QString> folders_;  // kind -> folder, this run
    int maximum_ = 100;
    int position_ = 0;
    int busy_ = 0;
    QString step_;
    QString phase_;
    QElapsedTimer stepClock_;  // since the step's range was set
    QElapsedTimer textClock_;  // since the bar's text was last renewed
    qint64 busyAfterMs_ = 1000;
    bool stepBusy_ = false;
};

}  // namespace window
