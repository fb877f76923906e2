#pragma once
// Runs a built program (itemfeed-cli) as a user's script would, for the tests of
// its console contract: its exit status, standard output and standard error.
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testing_support {

struct ProgramRun {
    int status = -1;  // the exit status; 128 + the signal when one ended it
    std::string out;
    std::string err;
};

inline std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `program` with `args` in the C locale (the point as the decimal
// separator); standard output and error go to files in `dir`.
inline ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& dir) {
    const std::filesystem::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::vector<std::string> argvText = {program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "wb", stdout) || !freopen(err.c_str(), "wb", stderr)) _exit(127);
        setenv("LC_ALL", "C", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ProgramRun r;
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

// A program started in the background, for the tests that signal it while it
// runs: standard output and error go to files in `dir`; `env` is added to the
// environment.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& env = {})
        : program_(program), out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
        std::vector<std::string> argvText = {program.string()};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (!freopen(out_.c_str(), "wb", stdout) || !freopen(err_.c_str(), "wb", stderr)) _exit(127);
            setenv("LC_ALL", "C", 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~RunningProgram() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the program has mapped a file whose path contains `part` (a library
    // it loads at a known step), asked until it has or the program ended; false
    // when it ended first. Only the program's own maps count: until the child has
    // become the program it still has the test's (which may hold that library).
    bool waitForMapping(const std::string& part) const {
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (;;) {
            std::error_code ec;
            const bool isProgram =
                std::filesystem::equivalent(std::filesystem::read_symlink(proc + "/exe", ec), program_, ec);
            if (isProgram && ReadAll(proc + "/maps").find(part) != std::string::npos) return true;
            // Ended? (asked without reaping it: finish() does that)
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
                return false;
            usleep(10000);
        }
    }
    // Waits for the end; the status and what it wrote.
    ProgramRun finish() {
        ProgramRun r;
        int wstatus = 0;
        finished_ = true;
        if (waitpid(pid_, &wstatus, 0) != pid_) return r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = ReadAll(out_);
        r.err = ReadAll(err_);
        return r;
    }

private:
    std::filesystem::path program_, out_, err_;
    pid_t pid_ = -1;
    bool finished_ = false;
};

}  // namespace testing_support
