#pragma once
// This test program run again as a child process that runs one test, so that a test can
// act as several processes on one file store. The child reads its orders from
// environment variables and can tell the parent, through a pipe, that it reached the
// point the parent waits for.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

inline constexpr const char* kChildReadyFd = "WF_CHILD_READY_FD";

class ChildProcess {
public:
    // Starts "<this program> --gtest_filter=<test>" with the variables set.
    ChildProcess(const char* test, const std::map<std::string, std::string>& env) {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            setenv(kChildReadyFd, std::to_string(fds[1]).c_str(), 1);
            std::string filter = std::string("--gtest_filter=") + test;
            execl("/proc/self/exe", "child", filter.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        ready_ = fds[0];
    }
    ~ChildProcess() {
        finish();
        if (ready_ >= 0) close(ready_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the child called child_ready(); false when it ended first.
    bool waitReady() {
        char byte = 0;
        return ready_ >= 0 && read(ready_, &byte, 1) == 1;
    }
    // Waits for the child's end: its exit status, or 128 + the signal that ended it.
    int finish() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = 0;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    int status_ = -1;
};

// In the child: the variable's value, or null when this process is no child.
inline const char* child_arg(const char* name) { return std::getenv(name); }

// In the child: lets the parent's waitReady() return.
inline void child_ready() {
    const char* fd = std::getenv(kChildReadyFd);
    if (fd && write(std::atoi(fd), "r", 1) != 1) _exit(126);
}
