// itemfeed: the program's entry point. Creates the window, connects the database
// and binds the staging table while the window is created (a failure there ends
// the program with the "Application Error" box and exit code 1, before the window
// is shown), shows the window and runs its message loop until it is closed.
// SIGTERM and SIGINT end the session: a running command stops at its next record
// or batch, the window closes, and the program ends with 128 + the signal.
// The window's geometry, splitters and dialog folders are kept in Qt's settings
// file ($XDG_CONFIG_HOME/itemfeed/itemfeed.conf); the program works the same
// without it.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QSettings>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/window/Appearance.h"
#include "app/window/FrmItemfeed.h"
#include "app/window/QtPrompts.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "core/StopSignals.h"
#include "db/StartupHint.h"

namespace {

// Shows the start-up failure and answers the exit code. The box leads with the
// line that says what is wrong and what to do (db/StartupHint.h), then a blank
// line and the "Application Error" text. The same text also goes to standard
// error: on a platform without a screen (offscreen, minimal) nobody could answer
// the box, so it is not shown there. The text is CP950, the program file's name
// (ASCII for this program) included.
int StartupFailed(const core::Error& error, const std::filesystem::path& programFile) {
    const QString text = window::FromProgramText(db::StartupFailureText(error, programFile));
    std::cerr << text.toStdString() << std::flush;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        window::ShowBox(nullptr, window::BoxKind::StartupFailure, text);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication sets the C library's locale from the user's environment;
    // ReadLocaleSettings does so again and takes the separators from it.
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("itemfeed"));
    QCoreApplication::setApplicationName(QStringLiteral("itemfeed"));
    // The installed menu entry (itemfeed.desktop) and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("itemfeed"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("itemfeed")));
    // Before the database client is loaded: it puts handlers of its own in, and
    // ours are put back in front of them (core::StopSignals).
    core::StopSignals::install();
    core::ReadLocaleSettings();
    window::UseProgramFont();
    window::UseQtTranslation();

    const std::filesystem::path programFile = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();

    workbench::Workbench bench;
    TFormItemfeed form(bench);
    try {
        bench.connect(programFile, form.qtPrompts());
    } catch (const core::Error& e) {
        return StartupFailed(e, programFile);
    } catch (const std::exception& e) {
        return StartupFailed(core::Error(core::ErrorKind::Exception, e.what()), programFile);
    }

    QSettings settings;
    form.rememberIn(&settings);
    form.watchStopSignals();
    form.show();  // FormShow builds the working tables
    const int status = QApplication::exec();
    return core::StopSignals::stopRequested() ? 128 + core::StopSignals::received() : status;
}
