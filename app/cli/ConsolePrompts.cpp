/*
 * Keeps messages and one progress line, redrawn in place, from running into each other on standard
 * error. The message methods convert their text and pass it to writeLine, which erases the
 * progress line first; the progress setters bound the position and leave it to drawProgress
 * whether to redraw. Both sides share drawn_, true while text stands on that unfinished line: code
 * that writes there sets it, and clearProgress resets it.
 */
#include "app/cli/ConsolePrompts.h"

#include <unistd.h>

#include <algorithm>

#include "core/Cp950.h"
#include "core/StopSignals.h"

namespace cli {

ConsolePrompts::ConsolePrompts() : ConsolePrompts(Options{}) {}

ConsolePrompts::ConsolePrompts(Options options)
    : options_(options), progress_(options.showProgress.value_or(::isatty(STDERR_FILENO) == 1)) {}

// The progress line has no line end, so without this erase the next output on the terminal would
// continue on it.
ConsolePrompts::~ConsolePrompts() { clearProgress(); }

std::optional<std::string> ConsolePrompts::openFileName(const core::FileDialogOptions&) { return std::nullopt; }

std::optional<std::string> ConsolePrompts::saveFileName(const core::FileDialogOptions&) { return std::nullopt; }

void ConsolePrompts::warning(const std::string& message) { writeLine(core::cp950::ToUtf8(message)); }

bool ConsolePrompts::confirm(const std::string& message) {
    writeLine(core::cp950::ToUtf8(message) + (options_.answerYes ? " Yes" : " No"));
    return options_.answerYes;
}

core::Prompts::Choice ConsolePrompts::confirmOrCancel(const std::string& message) {
    // The console answers questions from its options: Yes to "--yes", else Cancel,
    // the answer that throws nothing away.
    writeLine(core::cp950::ToUtf8(message) + (options_.answerYes ? " Yes" : " Cancel"));
    return options_.answerYes ? Choice::Yes : Choice::Cancel;
}

void ConsolePrompts::information(const std::string& message) {
    if (options_.showInformation) writeLine(core::cp950::ToUtf8(message));
}

void ConsolePrompts::errorBox(const std::string& message) {
    writeLine(core::cp950::ToUtf8(core::ErrorBoxText(message)));
}

// The bar's rules: the maximum bounds the position, which is never below 0.
void ConsolePrompts::setProgressMaximum(int maximum) {
    maximum_ = maximum;
    // std::clamp needs its upper bound not below its lower one, so a negative maximum counts as 0.
    position_ = std::clamp(position_, 0, std::max(maximum_, 0));
    drawProgress();
}

void ConsolePrompts::setProgressPosition(int position) {
    position_ = std::clamp(position, 0, std::max(maximum_, 0));
    drawProgress();
}

void ConsolePrompts::stepProgress() { setProgressPosition(position_ + 1); }

void ConsolePrompts::progressPhase(const std::string& phase) {
    if (!progress_) return;
    clearProgress();
    if (phase.empty()) return;
    // The return goes back to the line's start and the escape erases what a longer earlier text
    // left behind.
    std::fprintf(stderr, "\r%s\033[K", core::cp950::ToUtf8(phase).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ConsolePrompts::setBusy(bool) {}

void ConsolePrompts::writeLine(const std::string& utf8) {
    clearProgress();
    std::string line = utf8;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void ConsolePrompts::clearProgress() {
    // With drawn_ false the next drawProgress call skips its stride test, so the count reappears
    // at once after a message.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
    drawnPosition_ = -1;
}

void ConsolePrompts::drawProgress() {
    if (!progress_ || maximum_ <= 0) return;
    // About a hundred redraws per run, whatever its length, and always the last
    // position, so that a terminal is not flooded by a long write.
    const int stride = std::max(1, maximum_ / 100);
    // With a maximum of 1000 the stride is 10: after 0 is drawn, 1 to 9 are passed over and 10 is
    // drawn. A changed maximum or a step backwards redraws immediately.
    if (drawn_ && maximum_ == drawnMaximum_ && position_ != maximum_ && position_ >= drawnPosition_ &&
        position_ - drawnPosition_ < stride)
        return;
    std::fprintf(stderr, "\r%d/%d\033[K", position_, maximum_);
    std::fflush(stderr);
    drawn_ = true;
    drawnPosition_ = position_;
    drawnMaximum_ = maximum_;
}

bool ConsolePrompts::cancelRequested() { return core::StopSignals::stopRequested(); }

}  // namespace cli
