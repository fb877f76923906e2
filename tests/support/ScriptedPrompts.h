#pragma once
// A Prompts that answers from a script and records everything it was asked, so a
// test can drive a command and then check what the user would have seen.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Prompts.h"

namespace testing_support {

class ScriptedPrompts : public core::Prompts {
public:
    struct Shown {
        std::string kind;       // "warning", "confirm", "choice", "information", "status", "error", "open", "save"
        std::string message;    // CP950 as the command gave it (for "open"/"save": the filter)
        std::string extension;  // file dialogs: the default extension
    };

    // Answers, taken in order; when a queue is empty: cancel / No.
    std::deque<std::optional<std::string>> fileNames;
    std::deque<bool> confirmations;
    std::deque<Choice> choices;  // confirmOrCancel; empty: Cancel

    std::vector<Shown> shown;
    core::FileDialogOptions lastDialog;  // what the last file dialog was given
    int progressMaximum = 100;
    int progressPosition = 0;
    std::vector<int> progressTrace;  // every position the bar showed
    int busyDepth = 0;
    int busyCalls = 0;
    // cancelRequested() answers No this many times, then Yes (-1: never cancel).
    // A command asks once per record (or batch), so k cancels at the k-th stop.
    int cancelAfter = -1;
    int cancelQuestions = 0;  // how often a command asked

    std::optional<std::string> openFileName(const core::FileDialogOptions& o) override {
        shown.push_back({"open", o.filter, o.defaultExtension});
        lastDialog = o;
        return take();
    }
    std::optional<std::string> saveFileName(const core::FileDialogOptions& o) override {
        shown.push_back({"save", o.filter, o.defaultExtension});
        lastDialog = o;
        return take();
    }
    void warning(const std::string& m) override { shown.push_back({"warning", m, {}}); }
    bool confirm(const std::string& m) override {
        shown.push_back({"confirm", m, {}});
        if (confirmations.empty()) return false;
        bool yes = confirmations.front();
        confirmations.pop_front();
        return yes;
    }
    Choice confirmOrCancel(const std::string& m) override {
        shown.push_back({"choice", m, {}});
        if (choices.empty()) return Choice::Cancel;
        const Choice c = choices.front();
        choices.pop_front();
        return c;
    }
    void information(const std::string& m) override { shown.push_back({"information", m, {}}); }
    void status(const std::string& m) override { shown.push_back({"status", m, {}}); }
    void errorBox(const std::string& m) override { shown.push_back({"error", m, {}}); }
    void setProgressMaximum(int maximum) override {
        progressMaximum = maximum;
        progressPosition = std::min(progressPosition, maximum);
    }
    void setProgressPosition(int position) override {
        progressPosition = std::clamp(position, 0, std::max(progressMaximum, 0));
        progressTrace.push_back(progressPosition);
    }
    void stepProgress() override { setProgressPosition(progressPosition + 1); }
    // Each phase with the bar's position when it was shown.
    std::vector<std::pair<std::string, int>> phases;
    void progressPhase(const std::string& phase) override { phases.emplace_back(phase, progressPosition); }
    bool cancelRequested() override {
        const int asked = cancelQuestions++;
        return cancelAfter >= 0 && asked >= cancelAfter;
    }
    void setBusy(bool busy) override {
        busyDepth += busy ? 1 : -1;
        if (busy) ++busyCalls;
    }

    // Messages of one kind, in order.
    std::vector<std::string> messages(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& s : shown)
            if (s.kind == kind) out.push_back(s.message);
        return out;
    }

private:
    std::optional<std::string> take() {
        if (fileNames.empty()) return std::nullopt;
        auto v = fileNames.front();
        fileNames.pop_front();
        return v;
    }
};

}  // namespace testing_support
