#pragma once
// Several OS processes on one file store: the store of each test is a file of its own
// directory; a child process (fork) reopens it as a new process would, logs in and runs
// its steps, and reports back through a pipe. A child may pause at a chosen store call
// until the test lets it go on, so that another process acts in between.

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/control/control.h"

namespace epm_test {

// A forked child: its pid, the pipe it reports on, and the pipes of its pause.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        for (int fd : {report_, paused_, go_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Forks; the child runs `body` (its report: empty when all was well) and ends. With
    // `pauseAt` the child stops at that store call (the nth from the start of `body`'s
    // action, as `prepare` leaves it) until go() is called.
    void start(const std::function<void()>& prepare, const std::function<std::string()>& body,
               const char* pauseAt = nullptr, int nth = 1) {
        int report[2];
        int paused[2];
        int go[2];
        ASSERT_EQ(::pipe(report), 0);
        ASSERT_EQ(::pipe(paused), 0);
        ASSERT_EQ(::pipe(go), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(paused[0]);
            ::close(go[1]);
            prepare();
            if (pauseAt != nullptr) {
                const int pausedFd = paused[1];
                const int goFd = go[0];
                platform::control::at_store_call(pauseAt, nth, [pausedFd, goFd] {
                    char c = 'p';
                    (void)!::write(pausedFd, &c, 1);
                    (void)!::read(goFd, &c, 1);
                });
            }
            const std::string text = body();
            const ssize_t written = ::write(report[1], text.data(), text.size());
            ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        ::close(report[1]);
        ::close(paused[1]);
        ::close(go[0]);
        report_ = report[0];
        paused_ = paused[0];
        go_ = go[1];
    }

    // Waits (at most 5 s) until the child stopped at its pause.
    bool waitPaused() {
        pollfd p{paused_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        char c = 0;
        return ::read(paused_, &c, 1) == 1;
    }

    void go() {
        char c = 'g';
        (void)!::write(go_, &c, 1);
    }

    // Waits for the end of the child and gives its report. The bound only catches a hung
    // child: on a loaded machine a child that queues behind three others takes seconds.
    std::string finish() {
        std::string text;
        char buffer[512];
        for (;;) {
            pollfd p{report_, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) return text + " (child did not end)";
            const ssize_t n = ::read(report_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (child ended abnormally)";
        return text;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    int paused_ = -1;
    int go_ = -1;
};

// The file of a test's store, made fresh by each reset of the world until forgotten.
class StoreFile {
public:
    StoreFile() {
        char pattern[] = "/tmp/wfconcurrentXXXXXX";
        if (::mkdtemp(pattern) != nullptr) dir_ = pattern;
        path_ = dir_ + "/store.db";
        platform::control::reset_store_to_file(path_);
    }
    ~StoreFile() {
        platform::control::reset_store_to_file("");
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    const std::string& path() const { return path_; }

    // Every row of the objects and their values, as text, in a fixed order: read by a
    // connection of its own, so it is what is committed.
    std::vector<std::string> committedRows() const {
        std::vector<std::string> rows = committed("SELECT * FROM object ORDER BY tag");
        const std::vector<std::string> values = committed("SELECT * FROM value ORDER BY tag, attr_id, seq");
        rows.insert(rows.end(), values.begin(), values.end());
        return rows;
    }

    // The rows of one query of what is committed, each as "a|b|...|".
    std::vector<std::string> committed(const std::string& sql) const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return {"cannot open"};
        }
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
            rows.emplace_back("cannot read");
        } else {
            while (sqlite3_step(q) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(q); ++i) {
                    const unsigned char* text = sqlite3_column_text(q, i);
                    row += text != nullptr ? reinterpret_cast<const char*>(text) : "null";
                    row += '|';
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
        return rows;
    }

    // How many objects of exactly the class are stored, as committed; -1 when the file
    // cannot be read.
    int committedInstances(const char* className) const {
        sqlite3* db = nullptr;
        int count = -1;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "SELECT COUNT(*) FROM object JOIN class ON class.id = object.class_id "
                               "WHERE class.name = ? AND object.state = 0",
                               -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(q, 1, className, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            count = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        sqlite3_close(db);
        return count;
    }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace epm_test
