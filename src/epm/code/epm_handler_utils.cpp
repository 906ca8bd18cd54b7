// Handler utilities: the argument reader and the step-failure wrapper of the handler kit,
// reading all arguments of a handler at once, the keyword substitutions, reading profile
// texts and finding the resource pool one names, collecting mail addresses, creating a
// workspace object and placing a new object where its creator keeps it. The list
// utilities and tracing are the unit's topic files beside this one.

#include "epm/include/epm_handler_utils.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/gs.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/folder.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

// ---- the handler kit ----

const char* EPM__next_argument(ZELK_argument_list_s* list) {
    if (list == nullptr || list->entries == nullptr || list->cursor < 0 || list->cursor >= list->count) return nullptr;
    return list->entries[list->cursor++].text;
}

EPMKeyValue EPM__split_key_value(const char* text) {
    EPMKeyValue split;
    if (text == nullptr) return split;
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) {
        split.key = text;
        return split;
    }
    split.key.assign(text, equals);
    const char* value = equals + 1;
    while (*value == ' ' || *value == '\t') ++value;
    split.value = value;
    return split;
}

int EPM__store_step_failure(int code) {
    if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

namespace {

// ---- reading arguments ----

EPMTraceSwitch g_args_trace{"EPM_args_process_args", "epm_handler_utils"};

// The texts one argument leaves behind, freed on every way out.
struct ArgumentTexts {
    char* name = nullptr;
    char* raw = nullptr;
    char* keywords = nullptr;
    char* taskKeywords = nullptr;
    ArgumentTexts() = default;
    ArgumentTexts(const ArgumentTexts&) = delete;
    ArgumentTexts& operator=(const ArgumentTexts&) = delete;
    ~ArgumentTexts() {
        for (char* text : {name, raw, keywords, taskKeywords}) SM_free(text);
    }
};

// The name and the final value of one argument; 0 or the failing step's code, which
// `trace` leaves with.
int read_argument(tag_t task, ZELK_argument_list_s* list, ArgumentTexts& texts, EPMTrace& trace) {
    const int position = list->cursor + 1;
    const char* text = EPM__next_argument(list);
    if (const int code = ITK_ask_argument_named_value(text, &texts.name, &texts.raw)) {
        if (code == platform::codes::kNotNamedArgument) {
            // The splitter names the argument by its text alone, which tells nothing of an
            // empty one: the message names it quoted, with its place in the block.
            ERROR_store_forget_last_error(code);
            const std::string place =
                "\"" + std::string(EPM__text_or_empty(text)) + "\" at position " + std::to_string(position);
            (void)ERROR_store(ERROR_SEVERITY_ERROR, code, place.c_str());
        }
        trace.leave("Error reading arg");
        return code;
    }
    if (const int code = EPM_substitute_keyword(texts.raw, &texts.keywords)) {
        trace.leave("Error substituting keyword");
        return code;
    }
    if (const int code = EPM_substitute_task_keyword(task, texts.keywords, &texts.taskKeywords)) {
        trace.leave("Error substituting task keyword");
        return code;
    }
    return 0;
}

// Appends one text to a list the argument reader hands out, as EPM__list_append_to_string_list
// does, which reports nothing: whether the list grew tells.
bool append_text(int count, char*** texts, const char* text) {
    int grown = count;
    char* added = const_cast<char*>(text);
    EPM__list_append_to_string_list(&grown, texts, 1, &added, 0);
    return grown == count + 1;
}

int process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values) {
    EPMTrace trace(g_args_trace, "EPM_args_process_args");
    const int total = list != nullptr && list->count > 0 ? list->count : 0;
    trace.detail("Number of arguments = [%d]\n", total);
    // The count follows the entries as they are filled, so that on any way out it tells
    // the caller how many it holds; after the last argument it is the list's count.
    *count = 0;
    for (int i = 0; i < total; ++i) {
        ArgumentTexts texts;
        if (const int code = read_argument(task, list, texts, trace)) return EPM__store_step_failure(code);
        const char* value = texts.taskKeywords != nullptr ? texts.taskKeywords
                            : texts.keywords != nullptr   ? texts.keywords
                                                          : texts.raw;
        trace.detail("Arg [%d]: [%s] = [%s]\n", i + 1, texts.name, texts.raw != nullptr ? texts.raw : "");
        trace.detail("Arg [%d]: [%s] = [%s] (Final)\n", i + 1, texts.name, value != nullptr ? value : "");
        // Both arrays are new at the first argument, whatever the caller's pointers held.
        const bool named = append_text(i, names, texts.name);
        const bool valued = named && append_text(i, values, value != nullptr ? value : "");
        if (!valued) {
            // Neither array may hold more entries than the count says.
            if (named) {
                SM_free((*names)[i]);
                (*names)[i] = nullptr;
            }
            // At the first argument the arrays are ours; the values array is only when
            // the name went in.
            if (i == 0) {
                SM_free(*names);
                *names = nullptr;
                if (named) {
                    SM_free(*values);
                    *values = nullptr;
                }
            }
            return EPM__store_step_failure(platform::codes::kNoMemory);
        }
        *count = i + 1;
    }
    for (int i = 0; i < total; ++i) trace.detail("Arg [%d]: %-20s = [%s]\n", i + 1, (*names)[i], (*values)[i]);
    return 0;
}

// ---- placing a new object ----

constexpr const char* kContentsRelation = "contents";
constexpr const char* kItemDefaultRelation = "Item_default_relation";
constexpr int kPreferenceNotDefined = 1700;

bool same_text_any_case(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Puts the object at the front of the folder and saves the folder, under the bypass
// privilege; an object already in the folder counts as put there. A folder this call
// locked is released again, also after a failure. 0 or the stored code (the give-back's
// when all else succeeded).
int insert_into_folder(tag_t folder, tag_t object) {
    EPMBypassPrivilege privilege;
    if (const int code = privilege.grantCode()) return code;
    POMObject* loaded = nullptr;
    int code = Tag(folder).object(&loaded).ok() ? 0 : ERROR_store_ask_last_ifail();
    const bool tookLock = code == 0 && !loaded->isLocked();
    if (tookLock) code = AOM_refresh(folder, 1);
    if (code == 0) {
        code = FL_insert(folder, object, 0);
        if (code == platform::codes::kAlreadyInFolder) {
            ERROR_store_forget_last_error(code);
            code = 0;
        }
    }
    if (code == 0) code = AOM_save(folder);
    if (tookLock && loaded->isLocked()) {
        const int released = AOM_refresh(folder, 0);
        if (code == 0) code = released;
    }
    return privilege.releaseInto(code);
}

// The class of the container's business type, which decides its default relation.
int container_class(tag_t container, std::string& cls) {
    tag_t type = 0;
    if (const int code = ZELKTYPE_ask_object_type(container, &type)) return code;
    char* name = nullptr;
    if (const int code = ZELKTYPE_ask_class_name(type, &name)) return code;
    cls = name != nullptr ? name : "";
    SM_free(name);
    return 0;
}

// Relates a new object to its container under `relation` (the container's default when
// empty: "contents" for a folder, the site's choice for an item, none for anything
// else). `related` tells whether anything was made. 0 or the stored code.
int relate_to_container(tag_t object, tag_t container, std::string relation, bool& related) {
    related = false;
    std::string cls;
    if (const int code = container_class(container, cls)) return code;
    const bool folder = same_text_any_case(cls, Folder::pomClassName());
    if (relation.empty()) {
        if (folder) {
            relation = kContentsRelation;
        } else if (same_text_any_case(cls, Item::pomClassName())) {
            // A site without the preference has no default: an ordinary "none", not a
            // failure of the placement. A failing preference service is one.
            EPMDroppedErrors dropped;
            char* value = nullptr;
            const int code = PREF_ask_char_value(kItemDefaultRelation, 0, &value);
            if (code != 0 && code != kPreferenceNotDefined) {
                dropped.keep();
                return code;
            }
            relation = value != nullptr ? value : "";
            SM_free(value);
        }
    }
    if (relation.empty()) return 0;
    if (folder && same_text_any_case(relation, kContentsRelation)) {
        const int code = insert_into_folder(container, object);
        related = code == 0;
        return code;
    }
    const EPMFailureScope scope;
    tag_t type = 0;
    if (!EPM__find_relation_type(relation.c_str(), &type).ok() || type == 0) {
        // A failing type service has stored its code; a name no type has is ours to tell.
        if (scope.storedSince()) return ERROR_store_ask_last_ifail();
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_relation_type_missing, relation.c_str());
    }
    tag_t made = 0;
    if (const int code = GRM_create_relation(container, object, type, 0, &made)) return code;
    if (const int code = GRM_save_relation(made)) return code;
    related = true;
    return 0;
}

int create_container_relation(tag_t object, tag_t container, const char* relationType, tag_t user, bool place) {
    if (container == 0) {
        if (!place) return 0;
        tag_t folder = 0;
        if (const int code = SA_ask_user_newstuff_folder(user, &folder)) return code;
        return insert_into_folder(folder, object);
    }
    bool related = false;
    return relate_to_container(object, container, relationType != nullptr ? relationType : "", related);
}

// ---- creating a workspace object ----

#if !WF_RELEASE9

// A dataset of the dataset type of that name with its default tool and the tool's first
// format, saved and released; nothing is left behind when a step fails.
int create_dataset(const char* typeName, const char* name, const char* description, tag_t* made) {
    EPMMarkpoint markpoint;
    if (const int code = markpoint.place()) return code;
    tag_t datasetType = 0;
    if (const int code = AE_find_datasettype(typeName, &datasetType)) return code;
    if (datasetType == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_such_dataset_type, typeName);
    tag_t tool = 0;
    if (const int code = AE_ask_datasettype_def_tool(datasetType, &tool)) return code;
    // Without a tool a dataset could not be opened: refused rather than made half.
    if (tool == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, typeName);
    tag_t dataset = 0;
    if (const int code = AE_create_dataset_with_id(datasetType, name, description, nullptr, nullptr, &dataset))
        return code;
    if (const int code = AE_set_dataset_tool(dataset, tool)) return code;
    int formatCount = 0;
    char** formats = nullptr;
    if (const int code = AE_ask_tool_input_formats(tool, &formatCount, &formats)) return code;
    int code = formatCount > 0 ? AE_set_dataset_format(dataset, formats[0]) : 0;
    SM_free(formats);
    if (code == 0) code = AOM_save(dataset);
    if (code == 0) code = AOM_unlock(dataset);
    if (code == 0) code = markpoint.keep();
    if (code == 0) *made = dataset;
    return code;
}

// A folder or form made by `create` (new and locked), saved and released; nothing is
// left behind when a step fails.
template <class Create>
int create_under_markpoint(Create&& create, tag_t* made) {
    EPMMarkpoint markpoint;
    if (const int code = markpoint.place()) return code;
    tag_t object = 0;
    int code = create(object);
    if (code == 0) code = AOM_save(object);
    if (code == 0) code = AOM_unlock(object);
    if (code == 0) code = markpoint.keep();
    if (code == 0) *made = object;
    return code;
}

int create_item(const char* name, const char* description, tag_t* made) {
    tag_t item = 0;
    tag_t revision = 0;
    if (const int code = ITEM_create_item(nullptr, name, nullptr, nullptr, &item, &revision)) return code;
    if (const int code = ITEM_save_item(item)) return code;
    // The item is kept from here on, whatever its description steps give.
    *made = revision;
    if (description != nullptr && *description != '\0') {
        if (const int code = ITEM_set_description(item, description)) return code;
        if (const int code = ITEM_save_item(item)) return code;
        if (const int code = ITEM_set_rev_description(revision, description)) return code;
        (void)ITEM_save_rev(revision);
    }
    return 0;
}

// Locks the object, sets its description and saves it; the lock goes in every case.
int describe(tag_t object, const char* description) {
    if (const int code = AOM_lock(object)) return code;
    int code = WSOM_set_description(object, description);
    if (code == 0) code = AOM_save(object);
    const int released = AOM_refresh(object, 0);
    return code != 0 ? code : released;
}

// The owner of that user id and the user's login group become the object's owners,
// under the bypass privilege. 0, 10011 or 10005 (stored), or a step's code.
int set_owner(tag_t object, const char* userId, tag_t* user) {
    if (const int code = SA_find_user(userId, user)) return code;
    if (*user == 0) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kUserNotFound, userId);
    tag_t group = 0;
    if (const int code = SA_ask_user_login_group(*user, &group)) return code;
    if (group == 0) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoLoginGroup, userId);
    EPMBypassPrivilege privilege;
    if (const int code = privilege.grantCode()) return code;
    int code = AOM_lock(object);
    const bool locked = code == 0;
    if (code == 0) code = AOM_set_ownership(object, *user, group);
    if (code == 0) code = AOM_save(object);
    if (code == 0) {
        code = AOM_unlock(object);
    } else if (locked) {
        // A failed change leaves no lock behind.
        (void)AOM_refresh(object, 0);
    }
    return privilege.releaseInto(code);
}

int create_wsobject(const char* typeName, const char* name, const char* ownerId, const char* description,
                    const char* containerText, const char* relation, tag_t* made) {
    *made = 0;
    tag_t type = 0;
    if (const int code = ZELKTYPE_ask_type(typeName, &type)) return code;
    if (type == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_such_business_type, typeName);
    char* clsText = nullptr;
    if (const int code = ZELKTYPE_ask_class_name(type, &clsText)) return code;
    const std::string cls = clsText != nullptr ? clsText : "";
    SM_free(clsText);
    const char* objectName = name != nullptr ? name : "";
    int code = 0;
    tag_t object = 0;
    if (same_text_any_case(cls, "Dataset")) {
        code = create_dataset(typeName, objectName, description != nullptr ? description : "", &object);
    } else if (same_text_any_case(cls, Folder::pomClassName())) {
        code = create_under_markpoint(
            [&](tag_t& folder) {
                int step = FL_create(objectName, "", &folder);
                if (step == 0 && std::strcmp(typeName, "Folder") != 0) step = WSOM_set_object_type(folder, typeName);
                return step;
            },
            &object);
    } else if (same_text_any_case(cls, "Form")) {
        code = create_under_markpoint([&](tag_t& form) { return FORM_create(objectName, "", typeName, &form); },
                                      &object);
    } else if (same_text_any_case(cls, Item::pomClassName())) {
        code = create_item(objectName, description, &object);
    } else {
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_unsupported_object_class, typeName);
    }
    *made = object;
    if (code != 0) return code;

    tag_t container = 0;
    if (containerText != nullptr && *containerText != '\0') {
        if (const int step = POM_string_to_tag(containerText, &container)) return step;
    }
    bool related = false;
    if (container != 0) {
        if (const int step = relate_to_container(object, container, relation != nullptr ? relation : "", related))
            return step;
    }
    if (description != nullptr && *description != '\0' && !same_text_any_case(cls, "Dataset")) {
        if (const int step = describe(object, description)) return step;
    }
    tag_t owner = 0;
    if (ownerId != nullptr && *ownerId != '\0') {
        if (const int step = set_owner(object, ownerId, &owner)) return step;
    }
    if (related) return 0;
    // Without an owner the login user's Newstuff folder takes it (user 0 is the login).
    tag_t folder = 0;
    if (const int step = SA_ask_user_newstuff_folder(owner, &folder)) return step;
    return insert_into_folder(folder, object);
}

#endif

// ---- task keywords ----

EPMTraceSwitch g_task_keyword_trace{"EPM_substitute_task_keyword", "epm_handler_utils"};
EPMTraceSwitch g_join_trace{"EPM__str_join_string", "epm_handler_utils"};

constexpr const char* kSeparatorPreference = "EPM_ARG_target_user_group_list_separator";
constexpr const char* kDefaultTargetPath = "(ItemRevision)";
// A value whose substituted text names a keyword again (a group called "$PROCESSGROUP")
// would be substituted for ever; the seven keyword kinds need at most five passes.
constexpr int kMostPasses = 16;

// The parts of a text cut at every occurrence of a keyword, freed with the holder.
struct KeywordParts {
    KeywordParts(const std::string& text, const char* keyword) {
        EPM__str_split_string(text.c_str(), keyword, &count, &parts);
    }
    ~KeywordParts() {
        for (int i = 0; i < count; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
    KeywordParts(const KeywordParts&) = delete;
    KeywordParts& operator=(const KeywordParts&) = delete;

    // The parts joined by `value`.
    std::string joined(const char* value) const {
        char* text = nullptr;
        EPM__str_join_string(count, parts, value, &text);
        std::string out = text != nullptr ? text : "";
        SM_free(text);
        return out;
    }

    int count = 0;
    char** parts = nullptr;
};

std::string taken_text(char* text) {
    std::string out = text != nullptr ? text : "";
    SM_free(text);
    return out;
}

// The state of one substitution call: the process, asked once, and the objects a target
// path found, kept while the next target keyword names the same path.
class TaskKeywords {
public:
    TaskKeywords(tag_t task, EPMTrace& trace) : task_(task), trace_(trace) {
        (void)EPM__obj_path_find_init_options(&options_);
    }
    ~TaskKeywords() { SM_free(options_.pszRevRule); }
    TaskKeywords(const TaskKeywords&) = delete;
    TaskKeywords& operator=(const TaskKeywords&) = delete;

    int processStep(std::string& text);
    int targetStep(std::string& text);
    int roleStep(std::string& text);

private:
    int job(tag_t* out);
    int findObjects(const std::optional<std::string>& path);
    int ownerText(tag_t object, bool owners, std::string& text);
    std::string separator();

    tag_t task_;
    EPMTrace& trace_;
    tag_t job_ = 0;
    EPM__obj_path_find_options_t options_{};
    bool found_ = false;
    std::optional<std::string> path_;
    std::vector<tag_t> objects_;
};

int TaskKeywords::job(tag_t* out) {
    if (job_ == 0) {
        if (const int code = EPM_TRACE_CALL(trace_, EPM_ask_job(task_, &job_))) return code;
    }
    *out = job_;
    return 0;
}

int TaskKeywords::processStep(std::string& text) {
    const char* keyword = text.find("$PROCESSOWNER") != std::string::npos   ? "$PROCESSOWNER"
                          : text.find("$PROCESSGROUP") != std::string::npos ? "$PROCESSGROUP"
                                                                             : nullptr;
    if (keyword == nullptr) return 0;
    const KeywordParts parts(text, keyword);
    tag_t process = 0;
    if (const int code = job(&process)) return code;
    char* value = nullptr;
    if (std::strcmp(keyword, "$PROCESSOWNER") == 0) {
        tag_t user = 0;
        if (const int code = EPM_TRACE_CALL(trace_, AOM_ask_owner(process, &user))) return code;
        if (const int code = EPM_TRACE_CALL(trace_, SA_ask_user_identifier(user, &value))) return code;
    } else {
        tag_t group = 0;
        if (const int code = EPM_TRACE_CALL(trace_, AOM_ask_group(process, &group))) return code;
        if (const int code = EPM_TRACE_CALL(trace_, SA_ask_group_name(group, &value))) return code;
    }
    const std::string replacement = taken_text(value);
    text = parts.joined(replacement.c_str());
    trace_.detail("New Value = [%s]\n", text.c_str());
    return 0;
}

int TaskKeywords::findObjects(const std::optional<std::string>& path) {
    if (found_ && path != path_) {
        trace_.detail("New set of modifers, free last set of targets!\n");
        objects_.clear();
        found_ = false;
    }
    path_ = path;
    if (found_) return 0;
    tag_t process = 0;
    if (const int code = job(&process)) return code;
    // A bracketed path that starts at the process already is taken as it stands.
    std::string full = !path ? std::string("$TARGET.") + kDefaultTargetPath
                       : path->starts_with("$") ? *path
                                                : "$TARGET." + *path;
    std::vector<char> buffer(full.begin(), full.end());
    buffer.push_back('\0');
    int count = 0;
    tag_t* objects = nullptr;
    const int code = EPM_TRACE_CALL(trace_, EPM__obj_find_by_string(1, &process, buffer.data(), &options_, &count,
                                                                    &objects));
    if (objects != nullptr) objects_.assign(objects, objects + count);
    SM_free(objects);
    found_ = code == 0;
    trace_.detail("Found [%d] targets\n", static_cast<int>(objects_.size()));
    return code;
}

int TaskKeywords::ownerText(tag_t object, bool owners, std::string& text) {
    char* value = nullptr;
    if (owners) {
        tag_t user = 0;
        if (const int code = EPM_TRACE_CALL(trace_, AOM_ask_owner(object, &user))) return code;
        if (const int code = EPM_TRACE_CALL(trace_, SA_ask_user_identifier(user, &value))) return code;
    } else {
        tag_t group = 0;
        if (const int code = EPM_TRACE_CALL(trace_, AOM_ask_group(object, &group))) return code;
        if (const int code = EPM_TRACE_CALL(trace_, SA_ask_group_name(group, &value))) return code;
    }
    text = taken_text(value);
    return 0;
}

std::string TaskKeywords::separator() {
    const int scope = Preferences::searchScope();
    std::string separator = ",";
    if (Preferences::searchScope(0).ok() && Preferences::exists(kSeparatorPreference) != 0) {
        const char* value = Preferences::valueOf(kSeparatorPreference, 0);
        if (value != nullptr) separator = value;
        if (ERROR_store_ask_last_ifail() == kPreferenceNotDefined) ERROR_store_forget_last_error(kPreferenceNotDefined);
    }
    (void)Preferences::searchScope(scope);
    return separator;
}

int TaskKeywords::targetStep(std::string& text) {
    const char* keyword = nullptr;
    for (const char* candidate : {"$TARGETOWNERS", "$TARGETGROUPS", "$TARGETOWNER", "$TARGETGROUP"}) {
        if (text.find(candidate) != std::string::npos) {
            keyword = candidate;
            break;
        }
    }
    if (keyword == nullptr) return 0;
    const std::string name = keyword;
    const bool owners = name.starts_with("$TARGETOWNER");
    const bool all = name.ends_with("S");
    KeywordParts parts(text, keyword);
    std::optional<std::string> path;
    if (parts.count >= 2 && parts.parts[1] != nullptr && parts.parts[1][0] == '[') {
        const std::string second = parts.parts[1];
        const std::size_t close = second.find(']');
        path = second.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos) {
            char* rest = SM_string_copy(second.c_str() + close + 1);
            if (rest == nullptr) return EPM__out_of_memory();
            SM_free(parts.parts[1]);
            parts.parts[1] = rest;
        }
        trace_.detail("Modifiers = [%s]\n", path->c_str());
    }
    const int found = findObjects(path);
    if (objects_.empty()) {
        text = parts.joined("");
        ERROR_lprintf("EPM_substitute_task_keyword: No targets found for [%s]\n",
                      path ? path->c_str() : kDefaultTargetPath);
        return found;
    }
    if (found != 0) return found;
    int count = 0;
    char** values = nullptr;
    int code = 0;
    for (const tag_t object : objects_) {
        std::string value;
        if ((code = ownerText(object, owners, value)) != 0) break;
        char* added = value.data();
        EPM__list_append_to_string_list(&count, &values, 1, &added, 1);
        if (!all) {
            trace_.detail("Only want single value.\n");
            break;
        }
    }
    std::string joinedValues;
    if (code == 0) {
        const std::string between = separator();
        char* joined = nullptr;
        EPM__str_join_string(count, values, between.c_str(), &joined);
        joinedValues = taken_text(joined);
        trace_.detail("Full Prop Value = [%s]\n", joinedValues.c_str());
    }
    for (int i = 0; i < count; ++i) SM_free(values[i]);
    SM_free(values);
    if (code != 0) return code;
    text = parts.joined(joinedValues.c_str());
    trace_.detail("New Value = [%s]\n", text.c_str());
    return 0;
}

int TaskKeywords::roleStep(std::string& text) {
    if (text.find("$ROLEINGROUP") == std::string::npos) return 0;
    const KeywordParts parts(text, "$ROLEINGROUP");
    tag_t member = 0;
    tag_t group = 0;
    tag_t role = 0;
    char* groupName = nullptr;
    char* roleName = nullptr;
    int code = EPM_TRACE_CALL(trace_, POM_ask_member(&member));
    if (code == 0) code = EPM_TRACE_CALL(trace_, SA_ask_groupmember_group(member, &group));
    if (code == 0) code = EPM_TRACE_CALL(trace_, SA_ask_groupmember_role(member, &role));
    if (code == 0) code = EPM_TRACE_CALL(trace_, SA_ask_group_name(group, &groupName));
    if (code == 0) code = EPM_TRACE_CALL(trace_, SA_ask_role_name(role, &roleName));
    const std::string groupText = taken_text(groupName);
    const std::string roleText = taken_text(roleName);
    if (code != 0) return code;
    trace_.detail("Group Name = [%s]\n", groupText.c_str());
    trace_.detail("Role Name  = [%s]\n", roleText.c_str());
    const std::string value = groupText + "::" + roleText;
    trace_.detail("RiG value  = [%s]\n", value.c_str());
    text = parts.joined(value.c_str());
    return 0;
}

int substitute_task_keyword(tag_t task, const char* value, char** out) {
    EPMTrace trace(g_task_keyword_trace, "EPM_substitute_task_keyword");
    if (value == nullptr) {
        trace.leave("NULL Value supplied");
        return 0;
    }
    trace.detail("Arg Value = [%s]\n", value);
    TaskKeywords keywords(task, trace);
    std::string text = value;
    int code = 0;
    bool roleFailed = false;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        const std::string before = text;
        code = keywords.processStep(text);
        if (code == 0) code = keywords.targetStep(text);
        if (code == 0) {
            std::string afterRole = text;
            code = keywords.roleStep(afterRole);
            if (code == 0) {
                text = afterRole;
            } else {
                roleFailed = true;
            }
        }
        // A pass that changed nothing ends the substitution, as does a failure; the text
        // reached so far is the output either way.
        if (code != 0 || text == before) break;
    }
    if (roleFailed) {
        trace.leave("SA_ask_groupmember_role($ROLEINGROUP failed)");
        return code;
    }
    *out = SM_string_copy_persistent(text.c_str());
    if (*out == nullptr) return platform::codes::kNoMemory;
    return code;
}

// ---- the keyword parser ----

constexpr int kParserFailed = EPM_keyword_copy_failed;

int setup_parser(tag_t task) {
    if (GS_start_parsing() != 0) return kParserFailed;
    int result = Tag(task).isValid(EPMTask::kClassName);
    if (result == 0) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok() || loaded == nullptr) {
            result = ERROR_store_ask_last_ifail();
        } else {
            EPMTask* root = loaded->rootTask();
            const char* rootName = root != nullptr ? root->name() : "";
            if (GS_add_keyword("ROOTTASK", rootName) != 0) result = kParserFailed;
        }
    }
    // The fixed keywords hold whatever the task gave.
    static constexpr const char* kFixed[][2] = {
        {"TARGET", "1"}, {"REFERENCE", "3"}, {"SIGNOFF", "4"}, {"RELEASE_STATUS", "5"},
        {"AUTO_COMPLETE", "AUTO_COMPLETE"}};
    for (const auto& keyword : kFixed) {
        if (GS_add_keyword(keyword[0], keyword[1]) != 0) return kParserFailed;
    }
    return result;
}

int substitute_keyword(const char* value, char** out) {
    CollectibleChars context("Object Name");
    char* parsed = nullptr;
    const int parsedCode = GS_parse_parameter(&context, nullptr, 0, value, &parsed);
    // A parser that gives no answer leaves the value as it was.
    *out = SM_string_copy_persistent(parsedCode == 0 && parsed != nullptr ? parsed : value);
    SM_free(parsed);
    return *out != nullptr ? 0 : EPM_keyword_copy_failed;
}

// ---- property display ----

#if !WF_RELEASE9
EPMTraceSwitch g_display_trace{"EPM__get_property_display_value", "epm_handler_utils"};

int property_display_value(tag_t object, const char* name, char** text) {
    EPMTrace trace(g_display_trace, "EPM__get_property_display_value");
    trace.detail("EPM__get_property_display_value for '%s'\n", name);
    if (std::strcmp(name, "TAG") == 0) return POM_tag_to_string(object, text);
    tag_t property = 0;
    int code = PROP_ask_property_by_name(object, name, &property);
    if (code == platform::codes::kNoSuchProperty) {
        int classId = 0;
        char* className = nullptr;
        if ((code = POM_class_of_instance(object, &classId)) != 0) return code;
        if ((code = POM_name_of_class(classId, &className)) != 0) return code;
        const bool form = className != nullptr && std::strcmp(className, "Form") == 0;
        SM_free(className);
        if (!form) {
            // What the property lookup stored says only that this object has none.
            EMH_clear_last_error(platform::codes::kNoSuchProperty);
            return 0;
        }
        EMH_clear_last_error(platform::codes::kNoSuchProperty);
        tag_t instance = 0;
        if ((code = FORM_ask_pom_instance(object, &instance)) != 0) return code;
        if (instance == 0) return 0;
        if ((code = PROP_ask_property_by_name(instance, name, &property)) != 0) return code;
    } else if (code != 0) {
        return code;
    }
    return PROP_UIF_ask_value(property, text);
}

#endif

}  // namespace

// ---- exported ----

void EPM__str_join_string(int n, char** parts, const char* separator, char** out) {
    EPMTrace trace(g_join_trace, "EPM__str_join_string");
    if (n <= 0) {
        trace.leave("Zero List Count");
        return;
    }
    if (parts == nullptr) {
        trace.leave("NULL String List");
        return;
    }
    trace.detail("Input String Count = [%d]\n", n);
    trace.detail("Separator          = [%s]\n", separator != nullptr ? separator : "NULL");
    std::size_t length = 0;
    const std::size_t between = separator != nullptr ? std::strlen(separator) : 0;
    for (int i = 0; i < n; ++i) length += (parts[i] != nullptr ? std::strlen(parts[i]) : 0) + (i > 0 ? between : 0);
    trace.detail("Total string length required = [%d]\n", static_cast<int>(length));
    auto* joined = static_cast<char*>(SM_alloc(length + 1));
    if (joined == nullptr) return;
    char* at = joined;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && between > 0) at = static_cast<char*>(std::memcpy(at, separator, between)) + between;
        if (parts[i] != nullptr) {
            const std::size_t size = std::strlen(parts[i]);
            at = static_cast<char*>(std::memcpy(at, parts[i], size)) + size;
        }
    }
    *at = '\0';
    trace.detail("Joined string = [%s]\n", joined);
    *out = joined;
}

bool EPM__legacy_file_not_loading() { return !OLD_EPMFile::beingLoaded(); }

int EPM_args_process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values) {
    if (count == nullptr || names == nullptr || values == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return EPM__exported(__FILE__, __LINE__, [&] { return process_args(task, list, count, names, values); });
}

int EPM_setup_parser(tag_t task) {
    epm_itk::CallJournal journal("EPM_setup_parser");
    return journal.end(EPM__exported(__FILE__, __LINE__, [&] { return setup_parser(task); }));
}

int EPM_substitute_keyword(const char* value, char** out) {
    if (value == nullptr || out == nullptr) return 0;
    // The output's text is not read: the caller may hand over an unset pointer.
    epm_itk::CallJournal journal("EPM_substitute_keyword", [&] {
        JOURNAL_string_in(value);
        JOURNAL_address_in(*out);
    });
    const int result = EPM__exported(__FILE__, __LINE__, [&] { return substitute_keyword(value, out); });
    return journal.endResultFirst(result, [&] { JOURNAL_string_out("Normalized value", *out); });
}

int EPM_substitute_task_keyword(tag_t task, const char* value, char** out) {
    if (out == nullptr) return 0;
    return EPM__exported(__FILE__, __LINE__, [&] { return substitute_task_keyword(task, value, out); });
}

int EPM_parse_resource_pool(const char* text, tag_t* pool) {
    if (pool == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    *pool = 0;
    if (text == nullptr) return 0;
    // A group and role without a pool get one, made on first use: one unit when it is.
    const epm_itk::Outputs outputs(pool);
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure&) {
        char* group = nullptr;
        char* role = nullptr;
        EPM_logical_t subGroups = 0;
        (void)EPM_parse_reviewers(text, &group, &subGroups, &role);
        const EPMFailureScope scope;
        ResourcePool* found = nullptr;
        // Names that find nothing give no pool and no failure.
        const bool ok = ResourcePool::get(group, role, subGroups != 0, found).ok();
        SM_free(group);
        SM_free(role);
        if (!ok) return scope.failureCode();
        if (found != nullptr) *pool = found->tag();
        return 0;
    });
}

int EPM_get_profile(const char* text, char** group, bool* subGroups, char** role, char** normalised) {
    if (group != nullptr) *group = nullptr;
    if (role != nullptr) *role = nullptr;
    if (normalised != nullptr) *normalised = nullptr;
    if (subGroups != nullptr) *subGroups = false;
    if (text == nullptr) return 0;
    if (group == nullptr || subGroups == nullptr || role == nullptr || normalised == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    const std::string whole = text;
    const std::size_t separator = whole.find("::");
    std::string groupPart = "*";
    std::string rolePart = whole;
    std::string shown = "*::" + whole;
    if (separator != std::string::npos) {
        // A group written as nothing stays nothing: only a missing group part is "any".
        groupPart = whole.substr(0, separator);
        rolePart = whole.substr(separator + 2);
        shown = rolePart.empty() ? groupPart + "::*" : whole;
        if (rolePart.empty()) rolePart = "*";
        // "++" after the group allows its sub-groups; the rebuilt profile keeps it.
        if (groupPart.size() >= 2 && groupPart.ends_with("++")) {
            groupPart.resize(groupPart.size() - 2);
            *subGroups = true;
        }
    }
    *group = SM_string_copy_persistent(groupPart.c_str());
    *role = SM_string_copy_persistent(rolePart.c_str());
    *normalised = SM_string_copy_persistent(shown.c_str());
    if (*group != nullptr && *role != nullptr && *normalised != nullptr) return 0;
    for (char** text_out : {group, role, normalised}) {
        SM_free(*text_out);
        *text_out = nullptr;
    }
    return EPM__out_of_memory();
}

int EPM_get_mailing_list(int n, const tag_t* users, counted_list_s* list) {
    int outcome = 0;
    for (int i = 0; users != nullptr && i < n; ++i) {
#if WF_RELEASE9
        char address[EPM_EMAIL_ADDRESS_BUFFER_SIZE] = "";
        outcome = EPM_get_user_email_addr(users[i], address);
        if (outcome == 0)
            outcome = address[0] != '\0' ? EPM_add_to_list(list, address) : platform::codes::kUserNotFound;
#else
        char* address = nullptr;
        outcome = EPM_get_user_email_addr(users[i], &address);
        if (outcome == 0)
            outcome = address != nullptr && *address != '\0' ? EPM_add_to_list(list, address)
                                                             : platform::codes::kUserNotFound;
        SM_free(address);
#endif
    }
    return outcome;
}

int EPM__place_in_container(tag_t object, tag_t container, const char* relation_type, tag_t user,
                            bool place_without_container) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        return create_container_relation(object, container, relation_type, user, place_without_container);
    });
}

#if !WF_RELEASE9
int EPM_create_container_relation(tag_t object, tag_t container, const char* relation_type, tag_t user,
                                  EPM_logical_t place_without_container) {
    return EPM__place_in_container(object, container, relation_type, user, place_without_container != 0);
}
#endif

#if !WF_RELEASE9
int EPM_create_wsobject(const char* type_name, const char* name, const char* owner_id, const char* description,
                        const char* container, char* relation, const void* /*unused1*/, const void* /*unused2*/,
                        const void* /*unused3*/, const void* /*unused4*/, tag_t* object) {
    if (object == nullptr || type_name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    const epm_itk::Outputs outputs(object);
    return epm_itk::run(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure&) {
        return create_wsobject(type_name, name, owner_id, description, container, relation, object);
    });
}

int EPM__get_property_display_value(tag_t object, const char* property, char** text) {
    if (text == nullptr || property == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    *text = nullptr;
    return EPM__exported(__FILE__, __LINE__, [&] { return property_display_value(object, property, text); });
}
#endif
