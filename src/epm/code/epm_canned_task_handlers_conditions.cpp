// Condition tasks deciding themselves: "set-condition" runs a saved query over the
// process targets and stores TRUE or FALSE on its task, optionally logging the offending
// targets in a text dataset or moving them to the references; "set-parent-result" stores
// a fixed result on the parent task. A result once decided (0 or 1) stays.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libsearch/qry.h"
#include "platform/libsysbase/clock.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr int kFalse = 0;
constexpr int kTrue = 1;

// The text file kind of an imported log, and the named reference its dataset holds it as.
constexpr int kTextFileKind = 4096;
constexpr const char* kTextReference = "Text";
constexpr int kFileReferenceKind = 2;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// ---- the date of the log ----

// Room for the date text (25 characters and the terminator for any year of four digits,
// and whatever the fields of a stranger clock would take).
constexpr std::size_t kDateTextSize = 80;

// The local time of the clock as the C library's asctime writes it ("Wed Jun 30 21:49:08
// 1993\n"): names spelled out here, so no locale can change them. Always 0.
int epm_current_date_text(char buffer[kDateTextSize]) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = platform::clock::now();
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    std::snprintf(buffer, kDateTextSize, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  1900 + local.tm_year);
    return 0;
}

// ---- the condition log ----

// The class name of an object; 0 or the failing call's code.
int class_name_of(tag_t object, std::string& name) {
    int classId = 0;
    if (const int code = POM_class_of_instance(object, &classId)) return code;
    char* text = nullptr;
    if (const int code = POM_name_of_class(classId, &text)) return code;
    name = text != nullptr ? text : "";
    SM_free(text);
    return 0;
}

// One object line of the log: its type, ID, revision and name (an item gives its ID, a
// revision its item's ID and its own revision ID). 0, or the code of the read that failed:
// such an object gets no line.
int object_line(tag_t object, std::string& line) {
    char name[33] = "";
    char type[33] = "";
    std::string cls;
    if (const int code = WSOM_ask_name(object, name)) return code;
    if (const int code = WSOM_ask_object_type(object, type)) return code;
    if (const int code = class_name_of(object, cls)) return code;
    char id[ITEM_id_size_c + 1] = "";
    char revision[ITEM_rev_id_size_c + 1] = "";
    if (cls == "Item") {
        if (const int code = ITEM_ask_id(object, id)) return code;
    } else if (cls == "ItemRevision") {
        tag_t item = 0;
        if (const int code = ITEM_ask_item_of_rev(object, &item)) return code;
        if (const int code = ITEM_ask_id(item, id)) return code;
        if (const int code = ITEM_ask_rev_id(object, revision)) return code;
    }
    char* text = SM_sprintf("%-32s %-32s %-32s %-32s\n", type, id, revision, name);
    if (text == nullptr) return epm_itk::internal_failure();
    line = text;
    SM_free(text);
    return 0;
}

// Writes the log's lines to the local file `path`: 0, the code of the last object's reads
// when they failed, or 22301 (stored nowhere) when the file cannot be written.
int write_log_file(const std::string& path, const char* templateName, const char* taskName, const char* date,
                   const std::vector<tag_t>& objects) {
    std::FILE* file = SS_fopen(path.c_str(), "w");
    if (file == nullptr) return EPM_condition_log_not_opened;
    std::fprintf(file, "%s  %s \n", "Process Name :", templateName);
    std::fprintf(file, "%s  %s \n", "Task Name :", taskName);
    std::fprintf(file, "%s  %s \n", "Date :", date);
    std::fprintf(file, "    %-28s %-32s %-32s %-32s\n", "Type", "ID", "Revision", "Name");
    // An object that cannot be read is left out; only when it is the last one does its
    // failure end the log.
    int reads = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        std::string line;
        const auto read = [&] { return object_line(objects[i], line); };
        reads = i + 1 == objects.size() ? read() : EPM__quietly_on_failure(read);
        if (reads == 0) std::fputs(line.c_str(), file);
    }
    std::fputs("\n\n", file);
    // A log cut short is no log: it is not stored as if it were whole.
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written) return EPM_condition_log_not_opened;
    return reads;
}

// Stores the local file as a "Text" dataset named after the task (description " ") and
// attaches it to the root task as a reference. 0 or the first failing call's code.
int store_log(tag_t root, const std::string& path, const char* fileName, const char* taskName,
              const Failure& failed) {
    tag_t file = 0;
    if (const int code = IMF_import_file(path.c_str(), fileName, kTextFileKind, &file)) return failed(code);
    if (const int code = AOM_save(file)) return failed(code);
    if (const int code = AOM_refresh(file, 0)) return failed(code);
    tag_t type = 0;
    if (const int code = AE_find_datasettype("Text", &type)) return failed(code);
    tag_t dataset = 0;
    if (const int code = AE_create_dataset_with_id(type, taskName, " ", nullptr, nullptr, &dataset))
        return failed(code);
    if (dataset == 0) return 0;
    tag_t tool = 0;
    if (const int code = AE_ask_datasettype_def_tool(type, &tool)) return failed(code);
    if (const int code = AE_set_dataset_tool(dataset, tool)) return failed(code);
    int formats = 0;
    char** formatNames = nullptr;
    if (const int code = AE_ask_tool_input_formats(tool, &formats, &formatNames)) return failed(code);
    const SmFree freeFormats(formatNames);
    if (formats > 0) {
        if (const int code = AE_set_dataset_format(dataset, formatNames[0])) return failed(code);
    }
    if (const int code = AOM_save(dataset)) return failed(code);
    if (const int code = AOM_refresh(dataset, 1)) return failed(code);
    if (const int code = AE_add_dataset_named_ref(dataset, kTextReference, kFileReferenceKind, file))
        return failed(code);
    if (const int code = AOM_save(dataset)) return failed(code);
    const int type3 = EPM_reference_attachment;
    if (const int code = EPM_add_attachments(root, 1, &dataset, &type3)) return failed(code);
    return failed(AOM_refresh(dataset, 0));
}

// Writes the condition log of `objects` for the process of `root` into the working
// directory and keeps it as a text dataset referenced by the root task. 0, 22301 when the
// file cannot be written, or the failing call's code.
int epm_write_condition_log(tag_t root, const char* taskName, const char* queryName, const std::vector<tag_t>& objects,
                            const Failure& failed) {
    tag_t job = 0;
    if (const int code = EPM_ask_job(root, &job)) return failed(code);
    char templateName[EPM_NAME_BUFFER_SIZE] = "";
    if (const int code = EPM_ask_procedure_name(job, templateName)) return failed(code);
    char date[kDateTextSize] = "";
    (void)epm_current_date_text(date);
    // The name is the suite's fresh one for "<template>_<query>.log", one path component
    // whatever the template and query are called.
    const std::string base = std::string(templateName) + "_" + queryName + ".log";
    char* fileName = nullptr;
    if (const int code = USER_new_file_name(base.c_str(), "TEXT", "dat", 1, &fileName)) return failed(code);
    const SmFree freeName(fileName);
    const std::string path = fileName;
    if (const int code = write_log_file(path, templateName, taskName, date, objects)) {
        return code == EPM_condition_log_not_opened ? code : failed(code);
    }
    return store_log(root, path, fileName, taskName, failed);
}

// Detaches the objects from the root task and attaches them again as references, under
// the bypass privilege. Both steps or neither: a re-attach that fails must not leave the
// objects attached nowhere, so the detach is rolled back with it. 0 or the first failure.
int epm_move_to_references(tag_t root, const std::vector<tag_t>& objects, const Failure& failed) {
    EPMBypassPrivilege privilege;
    if (const int code = privilege.grantCode()) return failed(code);
    EPMMarkpoint mark;
    if (const int code = mark.place()) return privilege.releaseInto(failed(code));
    const int n = static_cast<int>(objects.size());
    int result = failed(EPM_remove_attachments(root, n, objects.data()));
    if (result == 0) {
        const std::vector<int> types(objects.size(), EPM_reference_attachment);
        result = failed(EPM_add_attachments(root, n, objects.data(), types.data()));
    }
    if (result == 0) result = failed(mark.keep());
    if (result != 0) mark.rollBack();
    return privilege.releaseInto(result);
}

// Saves the root task after the log or the move: under its lock, taken here unless held.
int save_root(EPMTask& root, const Failure& failed) {
#if WF_RELEASE9
    (void)failed;
    return AOM_save(root.tag());
#else
    const bool took = !root.isLocked();
    if (took && !root.lock(0).ok()) return failed();
    int code = failed(AOM_save(root.tag()));
    if (took) {
        if (code != 0) {
            epm_itk::release_after_failed_change(root);
        } else if (!root.unlock().ok()) {
            code = failed();
        }
    }
    return code;
#endif
}

// What set-condition reads of its arguments.
struct ConditionArguments {
    bool log = false;
    bool reference = false;
    bool query = false;
    std::string queryName;
    std::string word;
};

ConditionArguments read_condition_arguments(ZELK_argument_list_s* list) {
    ConditionArguments read;
    for (const char* text = EPM__next_argument(list); text != nullptr; text = EPM__next_argument(list)) {
        if (std::strcmp(text, "-log") == 0) {
            read.log = true;
        } else if (std::strcmp(text, "-reference") == 0) {
            read.reference = true;
        } else if (!read.query && upper(text).starts_with("$QUERY")) {
            read.query = true;
            // Without "=" the argument names no query.
            if (std::strchr(text, '=') != nullptr) read.queryName = EPM__split_key_value(text).value;
        } else if (read.query) {
            read.word = upper(text);
        }
    }
    return read;
}

// The query's user entries that carry a value, as names and values.
struct QueryEntries {
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<char*> namePointers;
    std::vector<char*> valuePointers;
};

int filled_entries(tag_t query, QueryEntries& entries, const Failure& failed) {
    int n = 0;
    char** names = nullptr;
    char** values = nullptr;
    if (const int code = QRY_find_user_entries(query, &n, &names, &values)) return failed(code);
    for (int i = 0; i < n; ++i) {
        if (values[i] == nullptr || values[i][0] == '\0') continue;
        entries.names.emplace_back(names[i] != nullptr ? names[i] : "");
        entries.values.emplace_back(values[i]);
    }
    SM_free(names);
    SM_free(values);
    for (std::size_t i = 0; i < entries.names.size(); ++i) {
        entries.namePointers.push_back(entries.names[i].data());
        entries.valuePointers.push_back(entries.values[i].data());
    }
    return 0;
}

// The process targets, in attachment order.
int read_targets(tag_t job, std::vector<tag_t>& targets, const Failure& failed) {
    int n = 0;
    tag_t* tags = nullptr;
    if (const int code = EPM__ask_target_objects(job, &n, &tags)) return failed(code);
    targets.assign(tags, tags + n);
    SM_free(tags);
    return 0;
}

// Runs the query with the entries: over the targets, or in the earlier release over the
// whole database (only targets count for the decision either way).
int run_query(tag_t query, QueryEntries& entries, const std::vector<tag_t>& targets, std::vector<tag_t>& selected,
              const Failure& failed) {
    const int entryCount = static_cast<int>(entries.names.size());
    int found = 0;
    tag_t* tags = nullptr;
#if WF_RELEASE9
    (void)targets;
    const int code =
        QRY_execute(query, entryCount, entries.namePointers.data(), entries.valuePointers.data(), &found, &tags);
#else
    const int code = QRY_execute_on_list(query, entryCount, entries.namePointers.data(), entries.valuePointers.data(),
                                         static_cast<int>(targets.size()), targets.data(), &found, &tags);
#endif
    if (code != 0) return failed(code);
    selected.assign(tags, tags + found);
    SM_free(tags);
    return 0;
}

// The targets that go against the condition, in target order: for "ALL" and "ANY" those
// the query did not select, for "NONE" those it did.
std::vector<tag_t> offending(const std::string& word, const std::vector<tag_t>& targets,
                             const std::vector<tag_t>& selected) {
    std::vector<tag_t> against;
    for (const tag_t target : targets) {
        const bool chosen = std::find(selected.begin(), selected.end(), target) != selected.end();
        if (chosen == (word == "NONE")) against.push_back(target);
    }
    return against;
}

// Whether the condition holds: "ANY" unless every target goes against it (so not for a
// process without targets), "ALL" and "NONE" when none does.
bool holds(const std::string& word, std::size_t targets, std::size_t against) {
    return word == "ANY" ? against < targets : against == 0;
}

}  // namespace

int EPM_set_condition(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return failed();
        int decided = 2;
        if (task->getResult(decided).ok() && (decided == kFalse || decided == kTrue)) return 0;
        if (message.arguments == nullptr || message.arguments->count <= 0) return 0;
        const ConditionArguments arguments = read_condition_arguments(message.arguments);
        if (!arguments.query || arguments.queryName.empty()) return 0;
        if (arguments.word != "NONE" && arguments.word != "ALL" && arguments.word != "ANY") return 0;

        tag_t job = 0;
        if (const int code = EPM_ask_job(message.task, &job)) return failed(code);
        std::vector<tag_t> targets;
#if !WF_RELEASE9
        if (const int code = read_targets(job, targets, failed)) return code;
#endif
        tag_t query = 0;
        if (const int code = QRY_find(arguments.queryName.c_str(), &query)) return failed(code);
        if (query == 0) return 0;
        QueryEntries entries;
        if (const int code = filled_entries(query, entries, failed)) return code;
        std::vector<tag_t> selected;
        if (const int code = run_query(query, entries, targets, selected, failed)) return code;
#if WF_RELEASE9
        if (const int code = read_targets(job, targets, failed)) return code;
#endif
        char name[EPM_NAME_BUFFER_SIZE] = "";
        if (const int code = EPM_ask_name(message.task, name)) return failed(code);

        const std::vector<tag_t> against = offending(arguments.word, targets, selected);
        const bool result = holds(arguments.word, targets.size(), against.size());

        int failure = 0;
        tag_t root = 0;
        EPMTask* rootTask = nullptr;
        if (const int code = EPM_ask_root_task(job, &root)) {
            failure = failed(code);
        } else if (!epm_itk::load_as(root, rootTask).ok()) {
            failure = failed();
        }
        if (failure == 0 && arguments.log && !result) {
            failure = epm_write_condition_log(root, name, arguments.queryName.c_str(), against, failed);
            if (failure == 0) failure = save_root(*rootTask, failed);
        }
        if (failure == 0 && arguments.reference && !against.empty()) {
            failure = epm_move_to_references(root, against, failed);
            if (failure == 0) failure = save_root(*rootTask, failed);
        }
        // The result is stored whatever became of the log and the move; a result that
        // cannot be stored is the answer when nothing failed before it.
        EPMTask* again = EPMTask::loadTask(message.task);
        const int stored = again != nullptr && again->setResult(result ? kTrue : kFalse).ok() ? 0 : failed();
        return failure != 0 ? failure : stored;
    });
}

int EPM_set_parent_result(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        const char* first = EPM__next_argument(message.arguments);
        if (first == nullptr) return 0;
        const std::string word = upper(first);
        if (word != "TRUE" && word != "FALSE") return 0;
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return failed();
        EPMTask* parent = task->parentTask();
        // A root task has no parent to decide.
        if (parent == nullptr) return failed.anythingStored() ? failed() : 0;
        return epm_itk::change_or_return(*parent, failed,
                                         [&] { return parent->setResult(word == "TRUE" ? kTrue : kFalse); });
    });
}
