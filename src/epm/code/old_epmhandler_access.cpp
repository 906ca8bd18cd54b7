// The access-control and reviewer texts of legacy handlers: access words read into
// access bits, reviewer texts split into group, sub-group flag and role, and the lists
// and teams a handler's arguments stand for.

#include "epm/include/old_epmhandler.h"

#include <cstddef>
#include <string>

#include "epm/code/epm_handler_placeholder.h"
#include "platform/libsysbase/sm.h"

// ---- access-control and reviewer texts ----

ZELK_access_control_list_s* OLD_EPMHandler::argumentsAsACL() {
    // PLACEHOLDER(old_epmhandler_access): access-control lists come with the access-control texts.
    (void)EPM__method_not_built("OLD_EPMHandler::argumentsAsACL");
    return nullptr;
}

ZELK_access_control_list_s* OLD_EPMHandler::oldArgumentsAsACL() {
    // PLACEHOLDER(old_epmhandler_access): access-control lists come with the access-control texts.
    (void)EPM__method_not_built("OLD_EPMHandler::oldArgumentsAsACL");
    return nullptr;
}

ZELK_access_control_list_s* OLD_EPMHandler::namedACLToOldACL() {
    // PLACEHOLDER(old_epmhandler_access): access-control lists come with the access-control texts.
    (void)EPM__method_not_built("OLD_EPMHandler::namedACLToOldACL");
    return nullptr;
}

ZELK_reviewer_team_s* OLD_EPMHandler::ReviewersName() {
    // PLACEHOLDER(old_epmhandler_access): reviewer teams come with the reviewer texts.
    (void)EPM__method_not_built("OLD_EPMHandler::ReviewersName");
    return nullptr;
}

// ---- access words and reviewer texts ----

int OLD_EPMHandler::parseAccessControlString(const char* words, int* bits) {
    if (bits == nullptr) return 0;
    *bits = 0;
    if (words == nullptr) return 0;
    constexpr int kDelete = 1, kChange = 2, kWrite = 4, kRead = 8, kCopy = 16, kPromote = 32, kDemote = 64;
    const std::string all = words;
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string word = all.substr(start, end - start);
        word.erase(0, word.find_first_not_of(" \t"));
        start = end + 1;
        if (word.empty()) continue;
        switch (word[0]) {
        case 'r':
        case 'v': *bits |= kRead; break;
        case 'w': *bits |= kWrite | kRead; break;
        case 'c': *bits |= word == "change" ? kChange : kCopy; break;
        case 'e': *bits |= kCopy; break;
        case 'p': *bits |= kPromote; break;
        case 'd': *bits |= word == "demote" ? kDemote : kDelete; break;
        case 'n': *bits &= ~kChange; break;
        default: break;
        }
    }
    return 0;
}

namespace {

// The "group[++]::" head of a reviewer text, which the reviewer type and the reviewer
// list share; each reader ends the role in `rest` its own way.
struct ReviewerHead {
    bool hasGroup = false;
    std::string group;
    bool subGroups = false;
    std::string rest;
};

ReviewerHead split_reviewer_head(const char* text) {
    ReviewerHead head;
    head.rest = text != nullptr ? text : "";
    if (const std::size_t split = head.rest.find("::"); split != std::string::npos) {
        head.hasGroup = true;
        head.group = head.rest.substr(0, split);
        if (head.group.size() >= 2 && head.group.ends_with("++")) {
            head.subGroups = true;
            head.group.resize(head.group.size() - 2);
        }
        head.rest.erase(0, split + 2);
    }
    return head;
}

}  // namespace

int CR_parse_reviewer_type(const char* text, char** group, EPM_logical_t* allowSubGroups, char** role) {
    ReviewerHead head = split_reviewer_head(text);
    // What follows a single colon after the role are access words, no part of a reviewer.
    if (const std::size_t words = head.rest.find(':'); words != std::string::npos) head.rest.resize(words);
    if (group != nullptr) *group = SM_string_copy(head.group.c_str());
    if (role != nullptr) *role = SM_string_copy(head.rest.c_str());
    if (allowSubGroups != nullptr) *allowSubGroups = head.subGroups;
    return 0;
}

int EPM_parse_reviewers(const char* text, char** group, EPM_logical_t* subGroups, char** role) {
    ReviewerHead head = split_reviewer_head(text);
    // A list of roles names its first one.
    if (const std::size_t next = head.rest.find(','); next != std::string::npos) head.rest.resize(next);
    if (group != nullptr) *group = head.hasGroup ? SM_string_copy(head.group.c_str()) : nullptr;
    if (role != nullptr) *role = SM_string_copy(head.rest.c_str());
    if (subGroups != nullptr) *subGroups = head.subGroups;
    return 0;
}
