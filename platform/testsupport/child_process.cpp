/*
 * Runs a program with its standard output on a pipe, which a reader thread splits into lines. The
 * lines gather in a list under a lock, where WaitForLine and Lines look them up. Stop asks through
 * a file and polls for the exit, falling back to Kill at the deadline; both join the reader once
 * the child is reaped. The destructor stops a child that is still running.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "sysroot_fixture.h"

extern char** environ;

namespace qvtest {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // Split at the first '=' only, so "A=b=c" gives the value "b=c".
        size_t equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : environment) merged[key] = value;
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : merged) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete, as growing it could move the strings.
    for (std::string& text : envStrings) envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string path = BinDir() + "/" + program;
    std::vector<std::string> argStrings = {path};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argStrings) argv.push_back(text.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 lacks the close-on-exec flag, so it is the one pipe end the
    // child keeps.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, the reader would never see the end of the output and
    // joining it would hang.
    close(out[1]);
    output_ = out[0];
    reader_ = std::thread([this] {
        std::string pending;
        char buffer[512];
        for (;;) {
            ssize_t got = read(output_, buffer, sizeof(buffer));
            if (got <= 0) break;
            pending.append(buffer, static_cast<size_t>(got));
            size_t end;
            // One read may carry several lines or part of one: "rea" then "dy\nx" stores "ready"
            // and leaves "x" pending.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> guard(lock_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                changed_.notify_all();
            }
        }
    });
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !reaped_) Stop();
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) close(output_);
}

std::string ChildProcess::WaitForLine(const std::string& prefix, double seconds)
{
    std::unique_lock<std::mutex> guard(lock_);
    std::string found;
    // Lines already stored are checked before any waiting, and a match is not removed, so a later
    // call can find it again.
    changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
        for (const std::string& line : lines_)
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found = line;
                return true;
            }
        return false;
    });
    return found;
}

std::vector<std::string> ChildProcess::Lines()
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

void ChildProcess::Reap(bool wait)
{
    if (reaped_ || pid_ <= 0) return;
    int status = 0;
    // With WNOHANG a running child gives 0 and nothing changes. A collected pid must not be waited
    // for or signalled again, which reaped_ prevents.
    if (waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

int ChildProcess::Stop(double seconds)
{
    if (pid_ <= 0) return -1;
    const char* root = getenv("QV_SYSROOT");
    if (root != nullptr) {
        std::filesystem::create_directories(std::string(root) + "/c/QvTest");
        std::ofstream(std::string(root) + "/c/QvTest/stop." + std::to_string(pid_));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
        Reap(false);
        if (!reaped_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped_) {
        Kill();
        return -1;
    }
    // Joined so that Lines() is complete when Stop returns.
    if (reader_.joinable()) reader_.join();
    return status_;
}

void ChildProcess::Kill()
{
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    Reap(true);
    // Also covers a child that exited by itself just before the signal: it still counts as killed.
    status_ = -1;
    if (reader_.joinable()) reader_.join();
}

}  // namespace qvtest
