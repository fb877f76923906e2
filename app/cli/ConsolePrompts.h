#pragma once
// core::Prompts on the console, for the itemfeed-cli commands that run the
// window's commands.
//
// Everything the user would read in a box goes to standard error, converted from
// the program's CP950 text to UTF-8, one message a line: warnings as they stand,
// the error box's text with its full stop rule (core::ErrorBoxText). There are
// no dialogs (a command gets its file names as arguments; a dialog answers
// "cancel") and no questions: confirm() gives the answer the command chose when
// it made the prompts and echoes the question with it. The progress bar is a
// compact "position/maximum" line on standard error, redrawn in place, only when
// standard error is a terminal; the busy pointer has no console form. A caught
// SIGINT or SIGTERM is the console's "取消".
#include <cstdio>
#include <optional>
#include <string>

#include "core/Prompts.h"

namespace cli {

class ConsolePrompts : public core::Prompts {
public:
    struct Options {
        // What confirm() answers.
        bool answerYes = false;
        // Whether information boxes ("階段作業完成!") are written; a command that
        // ends with its own summary line leaves them out.
        bool showInformation = true;
        // The progress line; by default when standard error is a terminal.
        std::optional<bool> showProgress;
    };

    ConsolePrompts();
    explicit ConsolePrompts(Options options);
    ~ConsolePrompts() override;
    ConsolePrompts(const ConsolePrompts&) = delete;
    ConsolePrompts& operator=(const ConsolePrompts&) = delete;

    std::optional<std::string> openFileName(const core::FileDialogOptions& options) override;
    std::optional<std::string> saveFileName(const core::FileDialogOptions& options) override;
    void warning(const std::string& message) override;
    bool confirm(const std::string& message) override;
    Choice confirmOrCancel(const std::string& message) override;
    void information(const std::string& message) override;
    void errorBox(const std::string& message) override;
    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    void stepProgress() override;
    // On the progress line, in place of the count.
    void progressPhase(const std::string& phase) override;
    void setBusy(bool busy) override;
    // Ctrl+C or SIGTERM was caught (core::StopSignals): the command stops at its
    // next record or batch.
    bool cancelRequested() override;

    // Writes one line of UTF-8 text to standard error, clearing the progress line
    // first (the next progress update draws it again).
    void writeLine(const std::string& utf8);
    // Clears the progress line, if one is drawn.
    void clearProgress();

private:
    void drawProgress();

    Options options_;
    bool progress_ = false;
    int maximum_ = 100;
    int position_ = 0;
    bool drawn_ = false;
    int drawnPosition_ = -1;
    int drawnMaximum_ = -1;
};

}  // namespace cli
