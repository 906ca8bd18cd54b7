#pragma once
// Shared by the start-up and registry tests: the store set-up that start-up needs, the
// built-in handler names a start-up must register, and the registries read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epmbrhandler.h"
#include "epm/include/epmhandler.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"

namespace epm_test {

// Start-up builds enquiries over "ReleaseLevel"."target_object", a class the engine's
// schema functions declare; a fresh store has only the suite's classes.
inline void declare_release_level(bool withTarget = true) {
    POMClass* cls = POM_find_class("ReleaseLevel");
    if (cls == nullptr) cls = definePOMClass("ReleaseLevel", "POM_object", 0, "VELORATEV200");
    ASSERT_NE(cls, nullptr);
    if (withTarget && cls->findAttribute("target_object") == nullptr) {
        ASSERT_NE(definePOMTag("target_object", cls, 2010, 0, 0), nullptr);
    }
    ASSERT_TRUE(savePOMClass(cls).ok());
}

#if WF_RELEASE9
inline constexpr const char* kLastActionRow = "EPM-add-released-parts-queue";
#else
inline constexpr const char* kLastActionRow = "EPM-export-AI-AH";
#endif

// The built-in action handler names in registration order, the gated one included only
// when the gate is open.
inline std::vector<std::string> builtin_action_names(bool gateOpen) {
    std::vector<std::string> names = {
        "EPM-set-rule-based-protection", "EPM-set-job-protection", "demote", "suspend-on-reject",
        "demote-on-reject", "notify", "EPM-remove-task-from-targets", "trigger-action", "debug",
        "auto-assign-rest", "system", "inherit", "execute-follow-up", "create-status",
#if WF_RELEASE9
        "EPM-sunset",
#endif
        "add-status", "set-status", "CR-change-group-owner", "CR-change-target-group-owner",
        "CR-change-target-group", "CR-assign-team-selector", "EPM-attach-item-revision-targets",
        "EPM-generate-image", "EPM-generate-nqcgm-drawing", "EPM-delete-nqcgm-markup",
        "EPM-tessellation-handler",
#if !WF_RELEASE9
        "EPM-batch-meshing-handler",
#endif
        "auto-assign", "EPM-attach-related-objects", "EPM-create-relation", "EPM-change-ownership",
        "EPM-auto-check-in-out", "EPM-mark-archive", "invoke-system-action",
        "trigger-action-on-related-process-task", "adhoc-signoffs", "set-duration", "late-notification",
        "set-condition", "set-parent-result", "notify-signoffs", "change-all-started-to-pending",
        "require-authentication", "EPM-check-signoff-comments", "EPM-export-to-prodxmlfile",
        "EPM-send-to-oramfg", "EPM-attach-assembly-components",
#if WF_RELEASE9
        "EPM-remove-objects", "EPM-add-released-parts-queue",
#else
        "EPM-add-released-parts-queue", "EPM-remove-objects", "EPM-run-external-command",
        "EPM-export-AI-AH",
#endif
    };
    if (!gateOpen) std::erase(names, "invoke-system-action");
    return names;
}

inline std::vector<std::string> builtin_rule_names(bool gateOpen) {
    std::vector<std::string> names = {
        "check-assignment", "allowed-role-list", "check-signoff", "debug-rule", "check-responsible-party",
        "disallow-adding-targets", "disallow-removing-targets", "CR-check-item-status",
        "EPM-check-target-object", "CR-assert-targets-checked-in", "EPM-check-action-performer-role",
        "EPM-hold", "EPM-validate-target-objects", "invoke-system-rule", "check-process-completion",
        "check-condition", "assert-signoffs-target-read-access", "EPM-assert-target-classified",
        "EPM-check-object-properties", "EPM-check-target-attachments", "EPM-check-status-progression",
        "EPM-check-assembly-status-progression", "EPM-check-related-objects", "EPM-check-occ-notes",
        "EPM-check-validation-result",
#if !WF_RELEASE9
        "EPM-check-validation-result-with-rules",
#endif
        "EPM-check-oramfg-transfer-status",
    };
    if (!gateOpen) std::erase(names, "invoke-system-rule");
    return names;
}

inline std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// One registry's listing: the count, whether the block was null, and its names sorted
// (listings walk the buckets, so only the set is fixed). The block is freed with the
// one SM_free a caller owes.
struct Listing {
    bool ok = false;
    int count = -1;
    bool null = false;
    std::vector<std::string> names;
};

inline Listing list_registry(bool actionRegistry) {
    Listing listing;
    char** block = nullptr;
    const status_t status = actionRegistry ? EPMHandler::getAllHandlerNames(&listing.count, &block)
                                           : EPMBRHandler::getAllHandlerNames(&listing.count, &block);
    listing.ok = status.ok();
    listing.null = block == nullptr;
    for (int i = 0; block != nullptr && i < listing.count; ++i) listing.names.emplace_back(block[i]);
    SM_free(block);
    listing.names = sorted(listing.names);
    return listing;
}

}  // namespace epm_test
