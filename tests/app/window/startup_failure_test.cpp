// The program itself: a start-up that cannot connect ends with exit code 1 before
// any window is shown, its box leading with the line that says what is wrong and
// what to do, then a blank line and the "Application Error" text. On the
// offscreen platform the box is not shown (nobody could answer it); the text goes
// to standard error as well, which is what this test reads.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "WindowTestSupport.h"

namespace {

using window_test::Q;
using window_test::U8;

TEST(StartUp, MissingConnectionsFileEndsWithHintThenApplicationErrorAndExitCode1) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString missing = home.filePath(Q("settings/dbxconnections.ini"));
    // The per-user registry names the settings files, so no file beside the
    // program can make the test pass or fail by accident.
    ASSERT_TRUE(QDir().mkpath(home.filePath(Q("config/itemfeed"))));
    QFile registry(home.filePath(Q("config/itemfeed/registry.ini")));
    ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
    registry.write("[Software\\Borland\\DBExpress]\n");
    registry.write("Connection Registry File=" + QFile::encodeName(missing) + "\n");
    registry.write("Driver Registry File=" + QFile::encodeName(home.filePath(Q("dbxdrivers.ini"))) + "\n");
    registry.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(Q("HOME"), home.path());
    env.insert(Q("XDG_CONFIG_HOME"), home.filePath(Q("config")));
    env.insert(Q("XDG_RUNTIME_DIR"), home.path());
    env.insert(Q("QT_QPA_PLATFORM"), Q("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(ITEMFEED_BINARY_DIR "/bin/itemfeed"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program kept running";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const std::string err = U8(QString::fromUtf8(program.readAllStandardError()));
    // First the hint: the file looked for, and the registry.ini that named it.
    const std::string hint = U8(registry.fileName()) + " 指定的連線設定檔 " + U8(missing) + " 不存在：請修正 " +
                             U8(registry.fileName()) + " 的 Connection Registry File";
    EXPECT_EQ(err.rfind(hint, 0), 0u) << err;
    const auto blank = err.find("\n\n");
    ASSERT_NE(blank, std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), blank) << "the hint is one line: " << err;
    // Then the Application Error text, as it always stood.
    const std::string text = err.substr(blank + 2);
    const std::string head = "Exception EDatabaseError in module itemfeed at ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << err;
    EXPECT_EQ(text.substr(head.size(), 16).find_first_not_of("0123456789ABCDEF"), std::string::npos) << err;
    EXPECT_EQ(text.substr(head.size() + 16), ".\nDriver/Connection Registry File '" + U8(missing) + "' not found.\n")
        << err;
}

}  // namespace
