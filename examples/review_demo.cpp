#include <cstdio>

int main() {
    std::puts("review_demo: the end-to-end review process is not available yet; "
              "the engine's process and task layers are still being built.");
    return 0;
}
