#pragma once
// The conversion services of the part datasets: images made of part files, and CGM
// drawings made for the datasets of an item revision. The stand-in records each request
// and gives the answer the control API set (platform/control/conversions.h); nothing is
// made. A non-zero answer other than the drawing service's 5 ("nothing to convert",
// which callers take as done) is stored.

#include "platform/libbaseclasses/tag_t.h"

// Makes images of the datasets' part files. 0 or the code stored.
int NQSM_create_nq_image(const tag_t* datasets, int count);

// Makes the drawing of the dataset (by name and type) held by the revision under the
// relation. 0, 5, or the code stored.
int NQCGM_conversion(tag_t revision, const char* relation, const char* dataset_name, const char* dataset_type);
