/*
 * Builds a chain of id enquiries in the object store once, then reuses it for other objects by
 * writing their tag into a static variable whose address the enquiries hold. The build looks up
 * the class and attribute ids first, because each enquiry needs them or the handle of an earlier
 * one. Binding another object redirects the handles given out before, so an enquiry has to be run
 * before the next bind.
 */
#include "epm/code/releaselevel.h"

#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"

namespace {

// The enquiries read the object through this address at every run.
tag_t bound_object = 0;
CR_release_level_enquiries enquiries;
bool built = false;

int build() {
    int releaseLevel = 0;
    int targetObject = 0;
    int dataset = 0;
    int revChainAnchor = 0;
    if (const int code = POM_class_id_of_class("ReleaseLevel", &releaseLevel)) return code;
    if (const int code = POM_attr_id_of_attr("target_object", "ReleaseLevel", &targetObject)) return code;
    if (const int code = POM_class_id_of_class("Dataset", &dataset)) return code;
    if (const int code = POM_attr_id_of_attr("rev_chain_anchor", "Dataset", &revChainAnchor)) return code;

    if (const int code = POM_create_enquiry_on_tag(releaseLevel, targetObject, POM_is_equal_to,
                                                   &bound_object, &enquiries.ownLevels))
        return code;
    if (const int code = POM_create_enquiry_on_ids(1, &bound_object, &enquiries.object)) return code;
    // Takes its anchors from the object enquiry, so it too follows the bound address instead of a
    // fixed tag.
    if (const int code = POM_create_enquiry_on_ref(dataset, revChainAnchor, POM_has_reference_to_any,
                                                   enquiries.object, &enquiries.anchoredDatasets))
        return code;
    if (const int code = POM_create_enquiry_on_ref(releaseLevel, targetObject, POM_has_reference_to,
                                                   enquiries.anchoredDatasets, &enquiries.datasetLevels))
        return code;
    return POM_combine_enquiries(enquiries.ownLevels, POM_enquiry_either, enquiries.datasetLevels,
                                 &enquiries.combined);
}

}  // namespace

// The pointer given out is the same static structure at every call.
int CR__init_release_level_enquiry(tag_t object, const CR_release_level_enquiries*& out) {
    out = nullptr;
    bound_object = object;
    if (!built) {
        if (const int code = build()) return code;
        built = true;
    }
    out = &enquiries;
    return 0;
}
