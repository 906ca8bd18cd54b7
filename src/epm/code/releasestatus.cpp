// The release status class: its stored name and job reference.

#include "epm/include/releasestatus.h"

const char* ReleaseStatus::name() const {
    if (!name_.getValue(name_text_).ok()) name_text_.clear();
    return name_text_.c_str();
}

tag_t ReleaseStatus::jobTag() const {
    tag_t job = 0;
    return authorization_.getValue(&job).ok() ? job : 0;
}

status_t ReleaseStatus::jobTag(tag_t job) { return job == 0 ? authorization_.setNull() : authorization_.assign(job); }
