#include "platform/libzelkcore/workspace_uil.h"

#include <cstring>

namespace {

struct Row {
    const char* cls;
    const char* text;
};

// Plain class names pass through; the callers ask by the short words too.
constexpr Row kTexts[] = {
    {"EPMTask", "Task"},
    {"EPMJob", "Job"},
    {"DistributionList", "Distribution List"},
    {"AliasList", "Alias List"},
    {"ItemRevision", "Item Revision"},
    {"TaskInbox", "Task Inbox"},
    {"EPMTaskTemplate", "Task Template"},
};

}  // namespace

const char* UIIL__pom_class_as_uil_string(const char* className) {
    if (className == nullptr) return "";
    for (const Row& row : kTexts) {
        if (std::strcmp(row.cls, className) == 0) return row.text;
    }
    return className;
}
