#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Multibyte handling follows the environment's locale; the library itself never changes it.
    std::setlocale(LC_CTYPE, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
