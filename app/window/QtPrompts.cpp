#include "app/window/QtPrompts.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <algorithm>

#include "core/Cp950.h"

namespace window {

QString FromProgramText(const std::string& bytes) { return QString::fromStdString(core::cp950::ToUtf8(bytes)); }

QString ApplicationTitle(const std::filesystem::path& programFile) {
    QString stem = QFile::decodeName(QByteArray::fromStdString(programFile.stem().string()));
    if (stem.isEmpty()) return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QStringList DialogFilters(const std::string& vclFilter) {
    const QStringList parts = FromProgramText(vclFilter).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts[i] + QStringLiteral(" (") + patterns.trimmed() + QLatin1Char(')');
    }
    return out;
}

namespace {

// A message box that centres itself on the screen when it is shown (QDialog would
// centre it on its parent).
class CentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);  // lays the box out and sizes it
        if (event->spontaneous()) return;
        QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
};

// A box or dialog just answered leaves the screen before the command goes on:
// the windows beneath it repaint now, not when the command is done.
void RepaintBeneath() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

// The file dialog; saving, a name typed without an extension takes the chosen
// entry's ("CSV (*.csv)": csv), before the dialog looks whether it is there.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void accept() override {
        if (acceptMode() == AcceptSave) {
            const QString filter = selectedNameFilter();
            const qsizetype star = filter.indexOf(QLatin1String("*."));
            if (star >= 0) {
                QString suffix = filter.mid(star + 2);
                suffix = suffix.left(suffix.indexOf(QRegularExpression(QStringLiteral("[^A-Za-z0-9]"))));
                if (!suffix.isEmpty()) setDefaultSuffix(suffix);
            }
        }
        QFileDialog::accept();
    }
};

// One button with the caption the users know, whatever Qt's translations say.
QPushButton* AddButton(QMessageBox& box, QMessageBox::StandardButton which, const QString& text) {
    QPushButton* b = box.addButton(which);
    b->setText(text);
    return b;
}

}  // namespace

bool ShowBox(QWidget* parent, BoxKind kind, const QString& text, const QString& title) {
    CentredBox box(parent);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    QPushButton* accept = nullptr;
    QPushButton* escape = nullptr;
    switch (kind) {
        case BoxKind::Warning:
            box.setWindowTitle(QStringLiteral("Warning"));
            box.setIcon(QMessageBox::Warning);
            accept = escape = AddButton(box, QMessageBox::Ok, QStringLiteral("OK"));
            break;
        case BoxKind::Confirmation:
            box.setWindowTitle(QStringLiteral("Confirm"));
            box.setIcon(QMessageBox::Question);
            accept = AddButton(box, QMessageBox::Yes, QStringLiteral("&Yes"));
            escape = AddButton(box, QMessageBox::No, QStringLiteral("&No"));
            break;
        case BoxKind::ConfirmationDefaultNo:
            box.setWindowTitle(QStringLiteral("Confirm"));
            box.setIcon(QMessageBox::Question);
            accept = AddButton(box, QMessageBox::Yes, QStringLiteral("&Yes"));
            escape = AddButton(box, QMessageBox::No, QStringLiteral("&No"));
            box.setDefaultButton(escape);
            box.setEscapeButton(escape);
            box.exec();
            RepaintBeneath();
            return box.clickedButton() == accept;
        case BoxKind::Information:
            box.setWindowTitle(QStringLiteral("Information"));
            box.setIcon(QMessageBox::Information);
            accept = escape = AddButton(box, QMessageBox::Ok, QStringLiteral("OK"));
            break;
        case BoxKind::Error:
            box.setWindowTitle(title);
            box.setIcon(QMessageBox::Critical);
            accept = escape = AddButton(box, QMessageBox::Ok, QStringLiteral("OK"));
            break;
        case BoxKind::DeleteRecord:
            box.setWindowTitle(QStringLiteral("Confirm"));
            box.setIcon(QMessageBox::Question);
            accept = AddButton(box, QMessageBox::Ok, QStringLiteral("OK"));
            escape = AddButton(box, QMessageBox::Cancel, QStringLiteral("Cancel"));
            break;
        case BoxKind::YesNoCancel: return AskYesNoCancel(parent, text) == core::Prompts::Choice::Yes;
        case BoxKind::StartupFailure:
            box.setWindowTitle(QStringLiteral("Application Error"));
            box.setIcon(QMessageBox::Critical);
            accept = escape = AddButton(box, QMessageBox::Ok, QStringLiteral("OK"));
            break;
    }
    box.setDefaultButton(accept);
    box.setEscapeButton(escape);  // also the answer of the title bar's close button
    box.exec();
    RepaintBeneath();
    return box.clickedButton() == accept;
}

core::Prompts::Choice AskYesNoCancel(QWidget* parent, const QString& text) {
    CentredBox box(parent);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(QStringLiteral("Confirm"));
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = AddButton(box, QMessageBox::Yes, QStringLiteral("&Yes"));
    QPushButton* no = AddButton(box, QMessageBox::No, QStringLiteral("&No"));
    QPushButton* cancel = AddButton(box, QMessageBox::Cancel, QStringLiteral("Cancel"));
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);  // also the answer of the title bar's close button
    box.exec();
    RepaintBeneath();
    if (box.clickedButton() == yes) return core::Prompts::Choice::Yes;
    if (box.clickedButton() == no) return core::Prompts::Choice::No;
    return core::Prompts::Choice::Cancel;
}

QtPrompts::QtPrompts(QWidget* dialogParent, QProgressBar* progressBar, QString applicationTitle)
    : parent_(dialogParent), bar_(progressBar), title_(std::move(applicationTitle)) {
    if (bar_) {
        maximum_ = bar_->maximum();
        position_ = std::max(bar_->value(), 0);
        showProgress(true);
    }
}

QtPrompts::~QtPrompts() {
    endStepBusy();
    while (busy_ > 0) setBusy(false);
}

std::optional<std::string> QtPrompts::openFileName(const core::FileDialogOptions& options) {
    return fileName(options, false);
}

std::optional<std::string> QtPrompts::saveFileName(const core::FileDialogOptions& options) {
    return fileName(options, true);
}

std::optional<std::string> QtPrompts::fileName(const core::FileDialogOptions& options, bool save) {
    endStepBusy();
    FileDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A name that does not exist is handed back as typed: the commands decide
    // (the sheet read stops silently, a template read reports the failure).
    dialog.setFileMode(QFileDialog::AnyFile);
    // Saving a template replaces the file of that name without a question; a
    // report asks first.
    if (save && !options.confirmReplace) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = DialogFilters(options.filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    // Qt wants the bare suffix ("cds"); "*.cds" would give "abc.*.cds".
    QString suffix = QString::fromStdString(options.defaultExtension);
    if (suffix.startsWith(QLatin1String("*."))) suffix.remove(0, 2);
    if (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    if (!options.folderKind.empty())
        dialog.setDirectory(
            folderFor(options.folderKind, QFile::decodeName(QByteArray::fromStdString(options.firstFolder))));
    if (!options.defaultName.empty())
        dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(options.defaultName)));
    const int answer = dialog.exec();
    dialog.hide();
    RepaintBeneath();
    if (answer != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    if (!options.folderKind.empty()) {
        const QString kind = QString::fromStdString(options.folderKind);
        const QString folder = QFileInfo(chosen.first()).absolutePath();
        folders_.insert(kind, folder);
        if (settings_) settings_->setValue(QStringLiteral("folders/") + kind, folder);
    }
    return QFile::encodeName(chosen.first()).toStdString();
}

QString QtPrompts::folderFor(const std::string& kind, const QString& first) const {
    const QString key = QString::fromStdString(kind);
    QString folder = folders_.value(key);
    if (folder.isEmpty() && settings_) folder = settings_->value(QStringLiteral("folders/") + key).toString();
    // A folder that has gone since (a USB stick) is not offered.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = !first.isEmpty() && QFileInfo(first).isDir() ? QFileInfo(first).absoluteFilePath() : QDir::homePath();
    return folder;
}

void QtPrompts::warning(const std::string& message) {
    endStepBusy();
    ShowBox(parent_, BoxKind::Warning, FromProgramText(message));
}

bool QtPrompts::confirm(const std::string& message) {
    endStepBusy();
    return ShowBox(parent_, BoxKind::Confirmation, FromProgramText(message));
}

bool QtPrompts::confirmDefaultNo(const std::string& message) {
    endStepBusy();
    return ShowBox(parent_, BoxKind::ConfirmationDefaultNo, FromProgramText(message));
}

void QtPrompts::status(const std::string& message) {
    if (auto* main = qobject_cast<QMainWindow*>(parent_.data()))
        main->statusBar()->showMessage(FromProgramText(message));
}

core::Prompts::Choice QtPrompts::confirmOrCancel(const std::string& message) {
    endStepBusy();
    return AskYesNoCancel(parent_, FromProgramText(message));
}

void QtPrompts::information(const std::string& message) {
    endStepBusy();
    ShowBox(parent_, BoxKind::Information, FromProgramText(message));
}

void QtPrompts::errorBox(const std::string& message) {
    endStepBusy();
    ShowBox(parent_, BoxKind::Error, FromProgramText(core::ErrorBoxText(message)), title_);
}

void QtPrompts::setProgressStep(const QString& verb) {
    endStepBusy();
    step_ = verb;
    phase_.clear();
    stepClock_.start();
    textClock_.invalidate();
    if (bar_) {
        bar_->setTextVisible(!step_.isEmpty());
        if (step_.isEmpty()) bar_->resetFormat();
    }
    showProgress(true);
}

QString QtPrompts::ProgressText(const QString& verb, int position, int maximum, qint64 elapsedMs) {
    const QLocale numbers(QLocale::English);  // "62,032"
    QString text = QStringLiteral("%1 %2 / %3 筆").arg(verb, numbers.toString(position), numbers.toString(maximum));
    if (elapsedMs >= 1000 && position > 0 && position < maximum) {
        const qint64 leftMs = elapsedMs * (maximum - position) / position;
        const qint64 seconds = std::max<qint64>(1, (leftMs + 999) / 1000);
        text += seconds < 120 ? QStringLiteral(" · 約 %1 秒").arg(seconds)
                              : QStringLiteral(" · 約 %1 分").arg((seconds + 59) / 60);
    }
    return text;
}

void QtPrompts::setProgressMaximum(int maximum) {
    stepClock_.start();
    textClock_.invalidate();
    maximum_ = maximum;
    position_ = std::clamp(position_, 0, std::max(maximum_, 0));
    showProgress(true);
}

void QtPrompts::setProgressPosition(int position) {
    position_ = std::clamp(position, 0, std::max(maximum_, 0));
    showProgress(false);
}

void QtPrompts::stepProgress() { setProgressPosition(position_ + 1); }

void QtPrompts::progressPhase(const std::string& phase) {
    phase_ = FromProgramText(phase);
    if (!bar_) return;
    if (phase_.isEmpty()) {
        bar_->setTextVisible(!step_.isEmpty());
        if (step_.isEmpty()) bar_->resetFormat();
        showProgress(true);
        return;
    }
    bar_->setTextVisible(true);
    bar_->setFormat(phase_);
    bar_->repaint();
}

void QtPrompts::showProgress(bool rangeChanged) {
    // A step that goes on past its first second: the hourglass until it ends.
    if (!step_.isEmpty() && !stepBusy_ && stepClock_.isValid() && stepClock_.elapsed() >= busyAfterMs_) {
        stepBusy_ = true;
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    if (!bar_) return;
    // The long commands do not return to the event loop, so the bar must paint
    // at once. QProgressBar::setValue repaints by itself whenever the new value
    // shows (a step of 100,000 that moves no pixel paints nothing; painting it
    // anyway made a 100,000-row conversion spend a minute on the bar); a new
    // range only schedules a paint, so that one is forced here.
    // A range of 0..0 would make QProgressBar show its busy animation.
    bar_->setRange(0, std::max(maximum_, 1));
    bar_->setValue(position_);
    // The text is renewed every quarter of a second (and at the ends), painted at
    // once like the range.
    if (!step_.isEmpty() && phase_.isEmpty() &&
        (rangeChanged || position_ >= maximum_ || !textClock_.isValid() || textClock_.elapsed() >= 250)) {
        bar_->setFormat(ProgressText(step_, position_, std::max(maximum_, 0), stepClock_.elapsed()));
        textClock_.start();
        rangeChanged = true;
    }
    if (rangeChanged) bar_->repaint();
}

void QtPrompts::endStepBusy() {
    if (!stepBusy_) return;
    stepBusy_ = false;
    QApplication::restoreOverrideCursor();
}

void QtPrompts::setBusy(bool busy) {
    if (busy) {
        ++busy_;
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else if (busy_ > 0) {
        --busy_;
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace window
