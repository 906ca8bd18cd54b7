#pragma once
// Fake mailers for the notification tests: "vz_mail_smtp" and "zelk_mail_smtp" in a
// temporary ZELK_BIN. Each run records its argument vector, one argument a line, and
// copies the address-list and body files it was given (the handler deletes them right
// after the run) into a numbered folder of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace epm_test {

class FakeMailer {
public:
    struct Run {
        std::vector<std::string> argv;  // the arguments after the program
        std::string list;               // the address-list file's text
        std::string body;               // the body file's text
    };

    void install() {
        char pattern[] = "/tmp/wfmailbinXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        bin_ = pattern;
        for (const char* name : {"vz_mail_smtp", "zelk_mail_smtp"}) {
            const std::string path = bin_ + "/" + name;
            std::ofstream script(path);
            script << "#!/bin/sh\n"
                      "d=\"$(dirname \"$0\")/runs\"; mkdir -p \"$d\"\n"
                      "n=$(ls \"$d\" | wc -l); r=\"$d/$(printf %04d \"$n\")\"; mkdir \"$r\"\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$r/argv\"\n"
                      "  case \"$a\" in -to_list_file=*) cp \"${a#-to_list_file=}\" \"$r/list\";;\n"
                      "  -body=*) cp \"${a#-body=}\" \"$r/body\";; esac; done\n"
                      "exit 0\n";
            script.close();
            ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        }
        ASSERT_EQ(::setenv("ZELK_BIN", bin_.c_str(), 1), 0);
    }
    void remove() {
        if (!bin_.empty()) std::filesystem::remove_all(bin_);
        ::unsetenv("ZELK_BIN");
    }
    const std::string& bin() const { return bin_; }

    // The runs so far, in order.
    std::vector<Run> runs() const {
        std::vector<Run> out;
        const std::filesystem::path dir = bin_ + "/runs";
        if (!std::filesystem::exists(dir)) return out;
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) folders.push_back(entry.path());
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders) {
            Run run;
            std::ifstream argv(folder / "argv");
            for (std::string line; std::getline(argv, line);) run.argv.push_back(line);
            run.list = read(folder / "list");
            run.body = read(folder / "body");
            out.push_back(run);
        }
        return out;
    }
    void clearRuns() { std::filesystem::remove_all(bin_ + "/runs"); }

private:
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string bin_;
};

// The value of the first argument that starts with `option`; "<none>" without.
inline std::string option_value(const std::vector<std::string>& argv, const std::string& option) {
    for (const std::string& a : argv) {
        if (a.rfind(option, 0) == 0) return a.substr(option.size());
    }
    return "<none>";
}

// The addresses mailed, one a line: the address list of the one run, or in the earlier
// release the "-to=" of each run (one run per address).
inline std::string mailed_addresses(const std::vector<FakeMailer::Run>& runs) {
#if WF_RELEASE9
    std::string out;
    for (const auto& run : runs) out += option_value(run.argv, "-to=") + "\n";
    return out;
#else
    return runs.empty() ? std::string("<no run>") : runs[0].list;
#endif
}

}  // namespace epm_test
