/*
 * Builds, compares and takes apart the "group[++]::role" texts that name reviewers. The functions
 * keep no state, and splitting copies nothing: the role of EPMProfileParts points into the
 * caller's text, which must outlive the parts and is measured by length, not by a terminator.
 */
#include "epm/code/epm_reviewer_texts.h"

#include <cstring>
#include <string_view>

bool EPM__role_stands_alone(const char* role) {
    if (role == nullptr) return false;
    return std::strcmp(role, "world") == 0 || std::strcmp(role, "owner") == 0 || std::strcmp(role, "group") == 0;
}

std::string EPM__accessor_text(const char* group, bool allowSubGroups, const char* role) {
    std::string text;
    if (!EPM__role_stands_alone(role) && group != nullptr && group[0] != '\0') {
        text = group;
        if (allowSubGroups) text += "++";
        text += "::";
    }
    if (role != nullptr) text += role;
    return text;
}

bool EPM__reviewer_wildcard(const char* text, std::size_t length) {
    const std::string_view name(text != nullptr ? text : "", text != nullptr ? length : 0);
    return name.empty() || name == "*" || name == "World" || name == "world";
}

// The wildcard test comes first, so "*" matches "World" although the texts differ, while "*"
// against "dba" falls through to the exact comparison and fails. It also keeps a null profile of
// length 0 away from memcmp.
bool EPM__reviewer_names_match(const char* own, const char* profile, std::size_t profileLength) {
    const char* mine = own != nullptr ? own : "";
    const std::size_t mineLength = std::strlen(mine);
    if (EPM__reviewer_wildcard(mine, mineLength) && EPM__reviewer_wildcard(profile, profileLength)) return true;
    return mineLength == profileLength && std::memcmp(mine, profile, profileLength) == 0;
}

int EPM__profile_marks(const char* text) {
    int n = 0;
    // Going on two characters after each hit keeps marks from overlapping: "###" counts once,
    // "####" twice.
    for (const char* at = std::strstr(text, "##"); at != nullptr; at = std::strstr(at + 2, "##")) ++n;
    return n;
}

bool EPM__split_profile_text(const char* text, EPMProfileParts& parts) {
    parts = EPMProfileParts{};
    const char* roleMark = std::strstr(text, "::");
    if (roleMark == nullptr) return false;
    // Only a "++" of the group part marks sub-groups; one in a user id does not.
    const char* subGroups = std::strstr(text, "++");
    // For "eng++::lead##ann##bob" the group length is 3, the role length 4 and the marks 2.
    const char* groupEnd = subGroups != nullptr && subGroups < roleMark ? subGroups : roleMark;
    parts.groupLength = static_cast<std::size_t>(groupEnd - text);
    parts.role = roleMark + 2;
    const char* firstMark = std::strstr(parts.role, "##");
    parts.roleLength = firstMark != nullptr ? static_cast<std::size_t>(firstMark - parts.role) : std::strlen(parts.role);
    parts.marks = EPM__profile_marks(text);
    return true;
}
