#pragma once
// The texts that name a reviewer, read and written the same way by the access
// definitions of release levels and by the review teams of legacy review tasks: the
// accessor text "group[++]::role" and the assigned-profile texts of a running review
// (EPMTask::getAssignedProfiles), "group[++]::role" followed by one "##user" per signoff.

#include <cstddef>
#include <string>

// True for the roles "world", "owner" and "group" (case matters): no group qualifies
// such a reviewer, so its accessor text is the role alone.
bool EPM__role_stands_alone(const char* role);

// The accessor text: the group, "++" when sub-groups are allowed and "::", then the role;
// the role alone when it stands alone or the group is empty. Null texts count as empty.
std::string EPM__accessor_text(const char* group, bool allowSubGroups, const char* role);

// A group or role of an assigned profile that stands for anybody: "", "*", "World" or
// "world".
bool EPM__reviewer_wildcard(const char* text, std::size_t length);

// Whether a reviewer's own group (or role) and a profile's match: both stand for anybody,
// or the two texts are equal.
bool EPM__reviewer_names_match(const char* own, const char* profile, std::size_t profileLength);

// An assigned-profile text taken apart in place: the group is the text up to the first
// "++" (when one comes before the "::") or else up to the "::"; the role runs from the "::" to the
// first "##" after it; `marks` counts the "##" marks, one per signoff of the profile.
struct EPMProfileParts {
    std::size_t groupLength = 0;
    const char* role = nullptr;
    std::size_t roleLength = 0;
    int marks = 0;
};

// The number of "##" marks of a profile text.
int EPM__profile_marks(const char* text);

// Takes the profile text apart; false when it holds no "::".
bool EPM__split_profile_text(const char* text, EPMProfileParts& parts);
