#pragma once
// Control API (archive service): for tests and fixtures only, never for the engine.
// Forgotten when the world changes.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

struct ArchiveMark {
    tag_t dataset = 0;
    std::string comment;
};
// Every marking asked, in order (a dataset asked twice is listed twice).
std::vector<ArchiveMark> archive_marks();
// Makes the dataset count as marked already: its marking answers 17005.
void set_marked_for_archive(tag_t dataset);

}  // namespace platform::control
