// The window tests' main: a QApplication on the offscreen platform (unless
// QT_QPA_PLATFORM says otherwise) with the program's font, and a message handler
// that fails the running test on any Qt warning, so a model that breaks its
// contract (QAbstractItemModelTester reports through qWarning) or a widget
// misuse cannot pass unseen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "app/window/Appearance.h"

namespace {

// The offscreen platform plugin says this for every top-level window it shows; it
// is about the plugin, not about the program.
bool IsPlatformNoise(const QString& message) {
    return message == QLatin1String("This plugin does not support propagateSizeHints()");
}

void FailOnQtWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsPlatformNoise(message)) return;
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "Qt: %s (%s:%d)\n", text.constData(), context.file ? context.file : "?", context.line);
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        ADD_FAILURE() << "Qt warning: " << text.constData();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder (CI runs without a login session).
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // The window keeps its layout in the user's config folder; no test reads or
    // writes the real one.
    QTemporaryDir config;
    if (config.isValid()) qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Nor the journals of the writes in the user's data folder.
    QTemporaryDir data;
    if (data.isValid()) qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    ::testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(FailOnQtWarning);
    QApplication app(argc, argv);
    window::UseProgramFont();
    return RUN_ALL_TESTS();
}
