// The exported functions over release procedures and release levels of the current
// definition file: the settings kept as handler arguments, the levels of a procedure
// created, placed, copied and taken out, and the review team of a level written and read.
//
// The definitions live in memory with the compiled file; only the named access-control
// list that a review team's protection is made into goes to the store.

#include "epm/include/old_epm_process_definition_itk_levels.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_journal_logicals.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/old_epm_process_definition_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_access_control.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmcompiler.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/rlmaccessdefinition.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/sm.h"

namespace {

using epm_itk::Call;
using epm_itk::Failure;
using Texts = std::vector<std::string>;

constexpr const char* kReleaseLevelBase = "Review Task";
constexpr const char* kSelectSignoffTeam = "select-signoff-team";
constexpr const char* kPerformSignoffs = "perform-signoffs";
constexpr const char* kRuleBasedProtection = "EPM-set-rule-based-protection";
constexpr const char* kCheckSignoffTeam = "check-signoff-team";
constexpr const char* kTeamSelector = "signoff-team-selector";
constexpr const char* kCheckSignoff = "check-signoff";

// ---- settings ----

// The setting a definition keeps as the first argument of its named action handler,
// copied into the caller's buffer of `size` bytes: "" without the handler and without
// arguments.
int ask_setting(const char* routine, tag_t tag, int action, const char* handlerName, const char* outputName,
                char* buffer, std::size_t size) {
    return epm_itk::ask_definition_text(routine, tag, outputName, buffer, size, [&](const EPMTaskDefinition& asked) {
        const OLD_EPMHandler* handler = asked.findActionHandler(action, handlerName);
        return handler != nullptr ? handler->firstArgument() : nullptr;
    });
}

// The setting as the only argument of the named handler (none for a null or empty
// text); a definition without that handler stays as it is.
int set_setting(const char* routine, tag_t tag, int action, const char* handlerName, const char* text) {
    Call call(routine, [&] {
        JOURNAL_tag_in(tag);
        JOURNAL_string_in(text);
    });
    return call.run([&](const Failure&) {
        EPMTaskDefinition* changed = nullptr;
        if (const int code = call.fetch(tag, changed)) return code;
        OLD_EPM__set_only_argument(*changed, action, handlerName, text);
        return 0;
    });
}

// The signoff quorum of the level's "perform-signoffs" sub-task asked or set by `use`
// (a status_t of the sub-task); a level without one is left alone. The quorum functions
// pass on the object layer's code for a tag that yields nothing.
template <class Use>
int with_perform_signoffs(Call& call, tag_t level, Use&& use, const Failure& failed) {
    EPMTaskDefinition* asked = nullptr;
    if (const int code = call.resolve(level, asked)) return code;
    EPMTaskDefinition* signoffs = asked->subTask(kPerformSignoffs);
    if (signoffs == nullptr) return 0;
    return use(*signoffs).ok() ? 0 : failed();
}

// ---- release levels ----

// Appends the level to the procedure's sub-tasks and moves it up until it follows the
// `after` definition, or to the front when there is none or it is no sibling. An after
// tag that names nothing leaves the level at the end (38041).
int place_level(const Failure& failed, EPMTaskDefinition& procedure, EPMTaskDefinition& level, tag_t after) {
    procedure.adoptSubtask(&level);
    const EPMTaskDefinition* anchor = nullptr;
    if (after != 0) {
        EPMTaskDefinition* found = nullptr;
        if (const int code = epm_itk::fetch_as(after, found)) return code;
        anchor = found;
    }
    for (const EPMTaskDefinition* before = level.previous(); before != nullptr && before != anchor;
         before = level.previous()) {
        if (!level.moveBefore().ok()) return failed();
    }
    return 0;
}

// A function that hands a caller's call on to one of the definition functions and
// journals its own routine around it, answering that function's result unchanged.
template <class Inputs, class Forward, class Outputs>
int forward(const char* routine, Inputs&& inputs, Forward&& call, Outputs&& outputs) {
    epm_itk::CallJournal journal(routine, std::forward<Inputs>(inputs));
    const int result = call();
    return journal.end(result, std::forward<Outputs>(outputs));
}

// ---- review definitions ----

// The access definition of one review entry by the names of its role and group: its
// access-control argument and its accessor text. 0, or the code of the lookup that
// failed.
int entry_texts(tag_t role, tag_t group, bool allowSubGroups, int access, int reviews, std::string& argument,
                std::string& accessor) {
    char* roleName = nullptr;
    if (role != 0) {
        if (const int code = SA_ask_role_name(role, &roleName)) return code;
    }
    char* groupName = nullptr;
    if (group != 0) {
        if (const int code = SA_ask_group_full_name(group, &groupName)) {
            SM_free(roleName);
            return code;
        }
    }
    RLMAccessDefinition definition;
    definition.role(EPM__text_or_empty(roleName));
    definition.group(EPM__text_or_empty(groupName));
    SM_free(roleName);
    SM_free(groupName);
    definition.allowSubGroups(allowSubGroups);
    definition.accessCodes(access);
    definition.numberToSignoff(reviews);
    String text;
    definition.asArgument(text);
    argument = text.c_str();
    definition.accessor(text);
    accessor = text.c_str();
    return 0;
}

// The handler's arguments replaced by the texts, or, without the handler, a new one made
// by `create` (an exported creator taking the count and the texts): 0 or its code.
template <class Create>
int set_or_create(OLD_EPMHandler* handler, const Texts& arguments, Create&& create) {
    if (handler != nullptr) {
        EPM__set_handler_arguments(handler, arguments);
        return 0;
    }
    std::vector<const char*> texts;
    for (const std::string& argument : arguments) texts.push_back(argument.c_str());
    return create(static_cast<int>(texts.size()), texts.data());
}

// The level's sub-task of that name, created under it when missing (an empty
// description). 0, or the creator's code, or 38041 when the new tag yields nothing.
int subtask_of(Call& call, EPMTaskDefinition& level, tag_t levelTag, const char* name, EPMTaskDefinition*& out) {
    out = level.subTask(name);
    if (out != nullptr) return 0;
    tag_t made = 0;
    if (const int code = EPM_create_task_def(levelTag, name, "", &made)) return code;
    return call.fetch(made, out);
}

// The level's rule handler of that name on the complete action gets the arguments; a
// level without one gets a new rule holding only such a handler.
int set_rule_handler(EPMTaskDefinition& definition, const char* name, const Texts& arguments) {
    return set_or_create(definition.findRuleHandler(EPM_complete_action, name), arguments,
                         [&](int n, const char* const* texts) {
                             tag_t handler = 0;
                             tag_t rule = 0;
                             return OLD_EPM_create_rule(definition.objectTag(), EPM_complete_action, name, n, texts,
                                                        &handler, &rule);
                         });
}

// The protection handler of the level with the access-control arguments, created on the
// start action when the level has none.
int protection_handler(Call& call, EPMTaskDefinition& level, const Texts& arguments, OLD_EPMHandler*& out) {
    out = level.protectionHandler();
    tag_t made = 0;
    if (const int code = set_or_create(out, arguments, [&](int n, const char* const* texts) {
            return OLD_EPM_create_action_handler(level.objectTag(), EPM_start_action, kRuleBasedProtection, n,
                                                 texts, &made);
        }))
        return code;
    return out != nullptr ? 0 : call.fetch(made, out);
}

// The name of a new named access-control list made from the protection handler's
// arguments, "<root>_<level>_Start<n>" with n the revision the definitions are saved as
// next; "" when the handler has no arguments or no file of the latest revision can be
// had. The list is stored in a transaction of its own, so that a failure leaves none of
// it behind and the handler names only a list that was committed.
int named_protection(EPMTaskDefinition& level, OLD_EPMHandler& handler, std::string& name) {
    name.clear();
    ZELK_access_control_list_s* list = handler.oldArgumentsAsACL();
    if (list == nullptr || OLD_EPMFile::latest(0) == nullptr) {
        OLD_EPM__free_access_control_list(list);
        return 0;
    }
    NamedRevisionAnchor* anchor = OLD_EPMFile::anchor();
    const std::string number = std::to_string(anchor != nullptr ? OLD_EPM__revision_of(anchor) + 1 : 0);
    const EPMTaskDefinition* root = level.rootTask();
    char* made = nullptr;
    tag_t acl = 0;
    EPMActionTransaction transaction;
    int code = transaction.open();
    if (code == 0) {
        code = EPM__createACLFromOldACL(list, root != nullptr ? root->EIMObject::name() : "",
                                        level.EIMObject::name(), "Start", number.c_str(), &made, &acl);
        code = transaction.finish(code);
    }
    OLD_EPM__free_access_control_list(list);
    if (code == 0 && made != nullptr) name = made;
    SM_free(made);
    return code;
}

// The steps of EPM_create_review_definitions after the checks of its inputs.
int write_review_team(Call& call, tag_t levelTag, int quorum, int count, const tag_t* roles, const tag_t* groups,
                      const EPM_logical_t* allow, const int* reviews, const char* access) {
    EPMTaskDefinition* level = nullptr;
    if (const int code = call.fetch(levelTag, level)) return code;
    EPMTaskDefinition* select = nullptr;
    EPMTaskDefinition* signoffs = nullptr;
    if (const int code = subtask_of(call, *level, levelTag, kSelectSignoffTeam, select)) return code;
    if (const int code = subtask_of(call, *level, levelTag, kPerformSignoffs, signoffs)) return code;

    OLD_EPMReviewArguments made;
    if (const int code = EPM__make_review_arguments(quorum, count, roles, groups, allow, reviews, access, made))
        return ERROR_store(ERROR_SEVERITY_ERROR, code);

    OLD_EPMHandler* protection = nullptr;
    if (const int code = protection_handler(call, *level, made.accessControls, protection)) return code;
    std::string aclName;
    if (const int code = named_protection(*level, *protection, aclName)) return code;
    // Without a list the handler is left without argument.
    protection->setArgument(aclName.c_str());
    if (std::strcmp(protection->name(), kRuleBasedProtection) != 0) (void)protection->name(kRuleBasedProtection);

    if (const int code = set_rule_handler(*select, kCheckSignoffTeam, made.reviewers)) return code;
    if (const int code = set_or_create(select->findActionHandler(EPM_perform_action, kTeamSelector), made.reviewers,
                                       [&](int n, const char* const* texts) {
                                           tag_t handler = 0;
                                           return OLD_EPM_create_action_handler(
                                               select->objectTag(), EPM_perform_action, kTeamSelector, n, texts,
                                               &handler);
                                       }))
        return code;
    return set_rule_handler(*signoffs, kCheckSignoff, made.signoffs);
}

// The outputs of EPM_ask_review_definitions.
struct ReviewTeamOut {
    int* quorum;
    int* count;
    tag_t** roles;
    tag_t** groups;
    EPM_logical_t** allow;
    int** reviews;
    char** access;
};

// The five arrays of n entries (SM_alloc, zeroed) in the outputs and the count: 0, or
// 33001 with none of them handed out.
int allocate_review_team(const ReviewTeamOut& out, int n) {
    const auto entries = static_cast<std::size_t>(n);
    void* blocks[] = {SM_alloc(entries * sizeof(tag_t)), SM_alloc(entries * sizeof(tag_t)),
                      SM_alloc(entries * sizeof(EPM_logical_t)), SM_alloc(entries * sizeof(int)),
                      SM_alloc(entries)};
    const std::size_t sizes[] = {entries * sizeof(tag_t), entries * sizeof(tag_t), entries * sizeof(EPM_logical_t),
                                 entries * sizeof(int), entries};
    if (std::find(std::begin(blocks), std::end(blocks), nullptr) != std::end(blocks)) {
        for (void* block : blocks) SM_free(block);
        return epm_itk::internal_failure();
    }
    for (std::size_t i = 0; i < std::size(blocks); ++i) std::memset(blocks[i], 0, sizes[i]);
    *out.roles = static_cast<tag_t*>(blocks[0]);
    *out.groups = static_cast<tag_t*>(blocks[1]);
    *out.allow = static_cast<EPM_logical_t*>(blocks[2]);
    *out.reviews = static_cast<int*>(blocks[3]);
    *out.access = static_cast<char*>(blocks[4]);
    *out.count = n;
    return 0;
}

// The steps of EPM_ask_review_definitions after the checks of its outputs.
int read_review_team(Call& call, tag_t levelTag, const ReviewTeamOut& out) {
    EPMTaskDefinition* level = nullptr;
    if (const int code = call.fetch(levelTag, level)) return code;
    if (!level->isReleaseLevel()) return 0;
    OLD_EPMHandler* protection = level->protectionHandler();
    if (protection == nullptr) return 0;
    EPMTaskDefinition* signoffs = level->subTask(kPerformSignoffs);
    const OLD_EPMBRHandler* check =
        signoffs != nullptr ? signoffs->findRuleHandler(EPM_complete_action, kCheckSignoff) : nullptr;
    const Texts signoffList = EPM__handler_arguments(check);

    ZELK_access_control_list_s* list = protection->argumentsAsACL();
    const int n = list != nullptr ? list->count : 0;
    if (n <= 0) {
        OLD_EPM__free_access_control_list(list);
        return 0;
    }
    int code = allocate_review_team(out, n);
    for (int i = 0; code == 0 && i < n; ++i) {
        RLMAccessDefinition entry(&list->entries[i]);
        String accessor;
        entry.accessor(accessor);
        code = SA_find_role(entry.role(), &(*out.roles)[i]);
        if (code == 0) code = SA_find_group(entry.group(), &(*out.groups)[i]);
        if (code != 0) break;
        (*out.allow)[i] = entry.allowSubGroups();
        (*out.access)[i] = static_cast<char>(entry.accessCodes() & 0xff);
        (*out.reviews)[i] = static_cast<int>(std::count(signoffList.begin(), signoffList.end(), accessor.c_str()));
    }
    OLD_EPM__free_access_control_list(list);
    if (code != 0) return code;
    if (!signoffList.empty()) {
        const std::size_t equals = signoffList.front().find('=');
        if (equals != std::string::npos) (void)EPM__read_decimal(signoffList.front().c_str() + equals + 1, out.quorum);
    }
    return 0;
}

}  // namespace

int EPM__make_review_arguments(int quorum, int count, const tag_t* roles, const tag_t* groups,
                               const EPM_logical_t* allowSubGroups, const int* reviews, const char* access,
                               OLD_EPMReviewArguments& out) {
    out = OLD_EPMReviewArguments{};
    if (count <= 0) return 0;
    Texts accessors;
    for (int i = 0; i < count; ++i) {
        std::string argument;
        std::string accessor;
        if (const int code = entry_texts(roles[i], groups[i], allowSubGroups[i] != 0,
                                         static_cast<unsigned char>(access[i]), reviews[i], argument, accessor))
            return code;
        out.accessControls.push_back(argument);
        accessors.push_back(accessor);
    }
    char first[32];
    (void)std::snprintf(first, sizeof first, "QUORUM=%d", quorum);
    out.signoffs.emplace_back(first);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < reviews[i]; ++k) out.reviewers.push_back(accessors[static_cast<std::size_t>(i)]);
    }
    out.signoffs.insert(out.signoffs.end(), out.reviewers.begin(), out.reviewers.end());
    return 0;
}

extern "C" {

// ---- settings ----

int CR_set_process_def_status_name(tag_t release_procedure, const char* status_name) {
    return set_setting("CR_set_process_def_status_name", release_procedure, EPM_start_action, OLD_EPM__kCreateStatus,
                       status_name);
}

int CR_ask_process_def_follow_up(tag_t release_procedure, char* follow_up_action) {
    return ask_setting("CR_ask_process_def_follow_up", release_procedure, EPM_complete_action, OLD_EPM__kFollowUp,
                       "follow_up_action", follow_up_action, CR_FOLLOW_UP_BUFFER_SIZE);
}

int CR_set_process_def_follow_up(tag_t release_procedure, const char* follow_up_action) {
    return set_setting("CR_set_process_def_follow_up", release_procedure, EPM_complete_action, OLD_EPM__kFollowUp,
                       follow_up_action);
}

int CR_ask_rl_def_follow_up(tag_t release_level, char* follow_up_action) {
    return ask_setting("CR_ask_rl_def_follow_up", release_level, EPM_complete_action, OLD_EPM__kFollowUp,
                       "follow_up_action", follow_up_action, CR_FOLLOW_UP_BUFFER_SIZE);
}

int CR_set_rl_def_follow_up(tag_t release_level, const char* follow_up_action) {
    return set_setting("CR_set_rl_def_follow_up", release_level, EPM_complete_action, OLD_EPM__kFollowUp,
                       follow_up_action);
}

int CR_ask_rl_def_quorum(tag_t release_level, int* quorum) {
    Call call("CR_ask_rl_def_quorum", [&] { JOURNAL_tag_in(release_level); });
    if (quorum != nullptr) *quorum = -1;
    return call.query(
        [&](const Failure& failed) {
            if (const int code = call.outputs(quorum)) return code;
            return with_perform_signoffs(
                call, release_level, [&](EPMTaskDefinition& signoffs) { return signoffs.signoffQuorum(quorum); },
                failed);
        },
        [&] { JOURNAL_integer_out("quorum", *quorum); });
}

int CR_set_rl_def_quorum(tag_t release_level, int quorum) {
    Call call("CR_set_rl_def_quorum", [&] {
        JOURNAL_tag_in(release_level);
        JOURNAL_integer_in(quorum);
    });
    return call.run([&](const Failure& failed) {
        return with_perform_signoffs(
            call, release_level, [&](EPMTaskDefinition& signoffs) { return signoffs.signoffQuorum(quorum); },
            failed);
    });
}

// ---- release levels ----

int CR_ask_process_def_release_levels(tag_t release_procedure, int* no_of_release_levels,
                                      tag_t** release_level_task_definitions) {
    return forward(
        "CR_ask_process_def_release_levels", [&] { JOURNAL_tag_in(release_procedure); },
        [&] {
            return EPM_ask_subtask_defs(release_procedure, no_of_release_levels, release_level_task_definitions);
        },
        [&] {
            epm_itk::journal_tags_out("no_of_release_levels", "release_level_task_definitions", no_of_release_levels,
                                      release_level_task_definitions);
        });
}

int CR_create_release_level_def(tag_t release_procedure, tag_t after, const char* name, const char* description,
                                const char* follow_up_action, tag_t* release_level_task_definition) {
    Call call("CR_create_release_level_def", [&] {
        JOURNAL_tag_in(release_procedure);
        JOURNAL_tag_in(after);
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
        JOURNAL_string_in(follow_up_action);
    });
    tag_t* out = release_level_task_definition;
    epm_itk::clear(out);
    return call.run(
        [&](const Failure& failed) {
            if (const int code = call.outputs(out)) return code;
            EPMTaskDefinition* procedure = nullptr;
            if (const int code = call.fetch(release_procedure, procedure)) return code;
            OLD_EPMFile* file = OLD_EPM__current_file();
            if (file == nullptr) return call.atOnce(ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_file));
            EPMTaskDefinition* base = file->lookupProcess(kReleaseLevelBase);
            if (base == nullptr) return call.atOnce(OLD_EPM__no_base_root(kReleaseLevelBase));
            EPMTaskDefinition* level = base->copy();
            // A base that cannot be copied gives nothing to go on with.
            if (level == nullptr) return call.atOnce(failed());
            OLD_EPM__hand_out_made(level, out);
            (void)level->name(EPM__text_or_empty(name));
            level->description(EPM__text_or_empty(description));
            OLD_EPM__set_only_argument(*level, EPM_complete_action, OLD_EPM__kFollowUp, follow_up_action);
            // Without a number of its own the level is no release level of the file: the
            // call fails, and the copy goes with it.
            const int id = EPM_next_release_level_id();
            if (id < 0) return failed();
            level->releaseLevelId(id);
            return place_level(failed, *procedure, *level, after);
        },
        [&] { JOURNAL_tag_out("release_level_task_definition", *out); });
}

int CR_add_release_level_def(tag_t release_procedure, tag_t release_level, tag_t after) {
    Call call("CR_add_release_level_def", [&] {
        JOURNAL_tag_in(release_procedure);
        JOURNAL_tag_in(release_level);
        JOURNAL_tag_in(after);
    });
    return call.run([&](const Failure& failed) {
        EPMTaskDefinition* procedure = nullptr;
        EPMTaskDefinition* level = nullptr;
        if (const int code = call.fetch(release_procedure, procedure)) return code;
        if (const int code = call.fetch(release_level, level)) return code;
        // A level still held elsewhere would be linked into two chains.
        if (!OLD_EPM__may_adopt(*procedure, *level)) return call.refuse();
        // Placed or not, a call that fails leaves the level alone again.
        epm_itk::take_back_on_failure(*level, [](EPMTaskDefinition& node) { node.leaveParent(); });
        return place_level(failed, *procedure, *level, after);
    });
}

int CR_copy_release_level_def(tag_t release_level, tag_t* release_level_task_defn_copy) {
    return forward(
        "CR_copy_release_level_def", [&] { JOURNAL_tag_in(release_level); },
        [&] { return EPM_copy_task_def(release_level, release_level_task_defn_copy); },
        [&] {
            JOURNAL_tag_out("release_level_task_defn_copy",
                            release_level_task_defn_copy != nullptr ? *release_level_task_defn_copy : tag_t{0});
        });
}

int CR_remove_release_level_def(tag_t release_level) {
    return forward(
        "CR_remove_release_level_def", [&] { JOURNAL_tag_in(release_level); },
        [&] { return EPM_remove_task_def(release_level); }, [] {});
}

int CR_delete_release_level_def(tag_t release_level) {
    return forward(
        "CR_delete_release_level_def", [&] { JOURNAL_tag_in(release_level); },
        [&] { return EPM_delete_task_def(release_level); }, [] {});
}

// ---- review definitions ----

int EPM_create_review_definitions(tag_t release_level, int quorum, int count, const tag_t* roles,
                                  const tag_t* groups, const EPM_logical_t* allow_sub_groups,
                                  const int* no_reviews, const char* acls) {
    const int given = count > 0 ? count : 0;
    Call call("EPM_create_review_definitions", [&] {
        JOURNAL_tag_in(release_level);
        JOURNAL_integer_in(quorum);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(roles != nullptr ? given : 0, roles);
        JOURNAL_tag_array_in(groups != nullptr ? given : 0, groups);
        EPM__journal_logicals_in(given, allow_sub_groups);
        JOURNAL_integer_array_in(no_reviews != nullptr ? given : 0, no_reviews);
        JOURNAL_char_array_in(acls != nullptr ? given : 0, acls);
    });
    return call.run([&](const Failure&) {
        // Entries the caller did not give cannot be read.
        if (given > 0) {
            if (const int code = call.outputs(roles, groups, allow_sub_groups, no_reviews, acls)) return code;
        }
        return write_review_team(call, release_level, quorum, count, roles, groups, allow_sub_groups, no_reviews,
                                 acls);
    });
}

int EPM_ask_review_definitions(tag_t release_level, int* quorum, int* no_of_review_entries, tag_t** roles,
                               tag_t** groups, EPM_logical_t** allow_sub_groups, int** no_reviews, char** acls) {
    Call call("EPM_ask_review_definitions", [&] { JOURNAL_tag_in(release_level); });
    epm_itk::clear(quorum, no_of_review_entries, roles, groups, allow_sub_groups, no_reviews, acls);
    const ReviewTeamOut out{quorum, no_of_review_entries, roles, groups, allow_sub_groups, no_reviews, acls};
    return call.query(
        [&](const Failure&) {
            if (const int code =
                    call.outputs(quorum, no_of_review_entries, roles, groups, allow_sub_groups, no_reviews, acls))
                return code;
            return read_review_team(call, release_level, out);
        },
        [&] {
            const int n = *no_of_review_entries;
            JOURNAL_integer_out("quorum", *quorum);
            JOURNAL_integer_out("no_of_review_entries", n);
            JOURNAL_tag_array_out("roles", *roles != nullptr ? n : 0, *roles);
            JOURNAL_tag_array_out("groups", *groups != nullptr ? n : 0, *groups);
            EPM__journal_logicals_out("allow_sub_groups", *allow_sub_groups != nullptr ? n : 0, *allow_sub_groups);
            JOURNAL_integer_array_out("no_reviews", *no_reviews != nullptr ? n : 0, *no_reviews);
            JOURNAL_char_array_out("acls", *acls != nullptr ? n : 0, *acls);
        });
}

}  // extern "C"
