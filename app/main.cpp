// itemfeed: the program's entry point. Creates the window, connects the database
// and binds the staging table while the window is created (a failure there ends
// the program with the "Application Error" box and exit code 1, before the window
// is shown), shows the window and runs its message loop until it is closed.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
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
#include "db/Session.h"

namespace {

// Shows the start-up failure and answers the exit code. The text also goes to
// standard error: on a platform without a screen (offscreen, minimal) nobody could
// answer the box, so it is not shown there. The box text holds the message (CP950)
// and the program file's name, which is ASCII for this program.
int StartupFailed(const std::string& boxText) {
    const QString text = window::FromProgramText(boxText);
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
    core::ReadLocaleSettings();
    window::UseProgramFont();

    const std::filesystem::path programFile = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();

    workbench::Workbench bench;
    TFormItemfeed form(bench);
    try {
        bench.connect(programFile, form.qtPrompts());
    } catch (const core::Error& e) {
        return StartupFailed(db::ApplicationErrorText(e, programFile));
    } catch (const std::exception& e) {
        return StartupFailed(db::ApplicationErrorText(core::Error(core::ErrorKind::Exception, e.what()), programFile));
    }

    form.show();  // FormShow builds the working tables
    return QApplication::exec();
}
