// Every code the platform can store must have a text of its own in the message
// catalogue; a forgotten row would print as a bare "error N".

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "test_source_dir.h"

TEST(ErrorCatalogue, EveryPlatformCodeHasItsOwnText) {
    std::ifstream in(WF_SOURCE_DIR "/src/platform/codes.h");
    ASSERT_TRUE(in) << "codes.h not found";
    std::stringstream text;
    text << in.rdbuf();
    const std::string codes = text.str();

    const std::regex constant(R"(inline constexpr int (\w+) = (\d+);)");
    int seen = 0;
    for (auto it = std::sregex_iterator(codes.begin(), codes.end(), constant); it != std::sregex_iterator(); ++it) {
        const int code = std::stoi((*it)[2]);
        char* message = nullptr;
        ASSERT_EQ(EMH_ask_error_text(code, &message), 0);
        ASSERT_NE(message, nullptr);
        EXPECT_NE(std::string(message), "error " + std::to_string(code)) << (*it)[1] << " has no catalogue text";
        SM_free(message);
        ++seen;
    }
    EXPECT_GT(seen, 50);
}
