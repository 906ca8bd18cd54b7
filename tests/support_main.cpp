#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kFileFlag = "--wf_test_file=";

// The tests of one source file, as a filter. The tests of many files share one program;
// each file runs in a process of its own by naming itself. A suite must come from one
// file only, or a filter by suite would run another file's tests too.
bool filter_for_file(const std::string& file, std::string& filter) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::map<std::string, std::set<std::string>> files_of_suite;
    std::set<std::string> suites;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string_view path = suite.GetTestInfo(j)->file();
            files_of_suite[suite.name()].insert(std::string(path));
            if (path.size() > file.size() && path.ends_with(file) &&
                path[path.size() - file.size() - 1] == '/') {
                suites.insert(suite.name());
            }
        }
    }
    for (const std::string& suite : suites) {
        if (files_of_suite[suite].size() > 1) {
            std::fprintf(stderr, "test suite %s is defined in more than one file; give it a name of its own\n",
                         suite.c_str());
            return false;
        }
        filter += (filter.empty() ? "" : ":") + suite + ".*";
    }
    // No tests in this build (a file for the other release only): run nothing.
    if (filter.empty()) filter = "-*";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Multibyte handling follows the environment's locale; the library itself never changes it.
    std::setlocale(LC_CTYPE, "");
    ::testing::InitGoogleTest(&argc, argv);
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFileFlag.data(), kFileFlag.size()) == 0) file = argv[i] + kFileFlag.size();
    }
    // A filter given on the command line wins: a child this program starts for one test
    // (a death test, a second process) names its test that way.
    if (!file.empty() && GTEST_FLAG_GET(filter) == "*") {
        std::string filter;
        if (!filter_for_file(file, filter)) return 1;
        GTEST_FLAG_SET(filter, filter);
    }
    return RUN_ALL_TESTS();
}
