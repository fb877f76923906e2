#pragma once
// How a command talks to its user: file names, the three message boxes, the error
// box, the progress bar and the busy pointer. The window implements it with Qt,
// itemfeed-cli on the console, the tests with scripted answers.
//
// Messages are CP950 bytes (the program's text); file names are file-system text
// (UTF-8) and are never converted to CP950.
#include <optional>
#include <string>

namespace core {

struct FileDialogOptions {
    // VCL filter form: "description|pattern|description|pattern..."
    std::string filter;
    // Default extension without the dot ("cds"), empty for none.
    std::string defaultExtension;
    // The name the save dialog proposes (file-system text, no folder), empty for
    // none.
    std::string defaultName;
    // Which folder the dialog starts in: dialogs of one kind ("sheet", "template",
    // "report") open where the last one of that kind was left. Empty: no memory.
    std::string folderKind;
    // Where a dialog of its kind opens the first time (file-system text; empty:
    // the home folder): beside the sheet being worked on.
    std::string firstFolder;
    // A save dialog asks before it replaces a file of the chosen name.
    bool confirmReplace = false;
};

class Prompts {
public:
    virtual ~Prompts() = default;

    // The chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> openFileName(const FileDialogOptions& options) = 0;
    virtual std::optional<std::string> saveFileName(const FileDialogOptions& options) = 0;

    // "Warning" box, one "OK".
    virtual void warning(const std::string& message) = 0;
    // "Confirm" box, "&Yes" / "&No"; true only for Yes.
    virtual bool confirm(const std::string& message) = 0;
    // "Confirm" box, "&Yes" / "&No" / "Cancel"; Cancel is the default button and
    // the answer to Escape and to closing the box (for questions where Yes throws
    // work away).
    enum class Choice { Yes, No, Cancel };
    virtual Choice confirmOrCancel(const std::string& message) = 0;
    // The same box with "&No" as the default button, for a question where Yes
    // throws work away and Enter must not.
    virtual bool confirmDefaultNo(const std::string& message) { return confirm(message); }
    // "Information" box, one "OK".
    virtual void information(const std::string& message) = 0;
    // The application's error box for a failure that ended a command. `message` is
    // the failure's text as raised; the box appends the full stop by its rule.
    virtual void errorBox(const std::string& message) = 0;

    // The progress bar: its maximum (the position stays, bounded by it), its
    // position, and one step forward. Each call repaints at once: the long
    // commands do not return to the event loop while they run.
    virtual void setProgressMaximum(int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual void stepProgress() = 0;
    // A step of a long command that counts no records and may take seconds,
    // past its last record (a check's rollback, saving the report): shown with
    // the progress bar in place of its count, until the empty text or the next
    // command. Nothing by default.
    virtual void progressPhase(const std::string& /*phase*/) {}

    // A line for the status line (the window's), where a command says what it
    // did without a box: a question cancelled. Nothing by default.
    virtual void status(const std::string& /*message*/) {}

    // The hourglass pointer while a long step runs.
    virtual void setBusy(bool busy) = 0;

    // Asked by the long commands (conversion, check, write) at each point where
    // they can stop cleanly: between records, or between batches where the work
    // goes in batches. True when the user asked to stop (Escape or "取消" in the
    // window); the command then ends there, keeping what it finished. The window
    // answers the user's input here, the one place a running command lets it in.
    virtual bool cancelRequested() { return false; }
};

// Shows the busy pointer for the life of the object.
class BusyPointer {
public:
    explicit BusyPointer(Prompts& prompts) : prompts_(prompts) { prompts_.setBusy(true); }
    ~BusyPointer() { prompts_.setBusy(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    Prompts& prompts_;
};

// The error box's text: the message with a full stop appended when it is not
// empty and its last byte sorts above "." (so none after ".", ")", "!", "-", ","
// or a blank).
std::string ErrorBoxText(const std::string& message);

}  // namespace core
