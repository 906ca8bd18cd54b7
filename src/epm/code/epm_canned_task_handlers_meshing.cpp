// "EPM-batch-meshing-handler": prepares finite-element meshing of the part datasets in the
// structures of the target assemblies by the site's batch meshing tool. The site's "CAE_"
// preferences name the tool, its script, the geometry datasets and the parameter and
// criteria files; per pass of parameter set and per model the handler reuses a mesh
// revision when one fits (linking it to the model and inputs when links are missing),
// makes a working directory, exports the input files there, and writes one XML job for the
// meshing script, which it then starts. The later release only.

#include "epm/include/epm_handlers.h"

#if !WF_RELEASE9

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/process.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libpartlist/bom.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/os_paths.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libzelkcore/workspace_view.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// Codes of the handler's own checks. Some are put in the error store where they arise
// (kUnknownArgument, kPreferenceMissing, kNoMeshType); others, such as kToolUnclear,
// kSettingUnclear, kNoModel and kJobFileNotOpened, are plain return values. kNotAModel is the
// answer of epm_batch_meshing_model_info for a dataset that does not qualify.
constexpr int kUnknownArgument = 33020;
constexpr int kNoRootTask = 26003;
constexpr int kPreferenceMissing = 1700;
constexpr int kToolUnclear = 33206;
constexpr int kSettingUnclear = 33208;
constexpr int kLeftForSignoff = 33200;
constexpr int kForegroundOnly = 33203;
constexpr int kJobFileNotOpened = 22301;
constexpr int kNoModel = 33201;
constexpr int kNotAModel = 33216;
constexpr int kNoMeshType = 33218;
// Severity of the two notes kLeftForSignoff and kForegroundOnly. The first is also returned from
// epm_batch_meshing_run, so a job that started well can still answer a nonzero code; the second is
// stored and the run goes on.
constexpr int kWarning = 2;

// Handed to SS_create_process as written, with the variable in it, both as the program and as the
// first entry of argv.
constexpr const char* kBatchProgram = "%zelk_bin%\\plv_batch_mesh_dataset_pl.bat";
// A dataset counts as a mesh when its dataset type is kMeshType; its result files are the
// references named kMeshFile.
constexpr const char* kMeshType = "CAEMesh";
constexpr const char* kMeshFile = "FEM_Mesh";
// In the four relations below the mesh revision is the primary side. The secondaries are the model
// revision (target and source), the parameter and criteria revisions (input) and the datasets of
// the mesh revision. Swapping the sides in a call would make epm_batch_meshing_select_mesh miss
// its own links.
constexpr const char* kTargetRelation = "VZ_CAE_Target";
constexpr const char* kSourceRelation = "VZ_CAE_Source";
constexpr const char* kInputRelation = "ZELK_reference";
constexpr const char* kMeshDatasetRelation = "ZELK_specification";
constexpr int kSiteScope = 0;
constexpr int kDirectoryMode = 0755;

// The widths of the model record's texts; longer values refuse the dataset as a model.
constexpr std::size_t kFileNameWidth = 132;
// Applies to the item id, the revision id and the dataset name alike: 32 characters still pass, 33
// make the dataset no model.
constexpr std::size_t kNameWidth = 32;

// The defaults are what a template without arguments gets: background, going on after failures, no
// signoff and no status.
struct Options {
    bool background = true;
    bool continueOnFail = true;
    bool signoff = false;
    // A nonempty status decides what the job says: mesh() then writes "Status" and leaves
    // "NoStatus" out, even if a second, bare -status argument has set noStatus as well.
    std::string status;
    bool noStatus = false;
};

// One parameter or criteria file: the dataset, the revision that holds it, and the
// original name of its first file.
struct InputFile {
    // resolve_inputs adds an entry only after it has found the revision and a first file, so
    // entries in the configuration's lists have all three members filled.
    tag_t dataset = 0;
    tag_t revision = 0;
    std::string fileName;
};

// Filled once per call by epm_batch_meshing_read_preferences and only read afterwards. The
// parameter and criteria lists are paired by index, one index per pass: with two parameter files
// and one criteria file, pass 0 uses one of each and pass 1 a parameter file alone.
struct Configuration {
    std::string tool;
    std::string rootDir;
    bool alwaysRemesh = false;
    std::string script;
    std::vector<std::string> extensions;
    std::string geometryType;
    std::string referenceName;
    std::vector<InputFile> parameters;
    std::vector<InputFile> criteria;
};

// The login identity handed to the script, copied once per process.
struct Login {
    // Set even when the texts copied are empty, so an empty credential is a remembered answer and
    // not a reason to look again.
    bool copied = false;
    std::string user;
    std::string credential;
};
Login g_login;

// Building a std::string from a null pointer is undefined, and the platform calls may hand back
// null texts; they become empty here.
std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// ---- arguments ----

int read_options(ZELK_argument_list_s* arguments, Options& options) {
    // Reads the list to its end through EPM__next_argument, so it can be walked once per call.
    // Apart from -status the words must match exactly, and the first unknown one ends the handler
    // before anything has been looked up.
    for (const char* argument = EPM__next_argument(arguments); argument != nullptr;
         argument = EPM__next_argument(arguments)) {
        const std::string text = argument;
        if (text == "-halt_on_failure") {
            options.continueOnFail = false;
        } else if (text == "-signoff") {
            options.signoff = true;
        } else if (text == "-foreground") {
            options.background = false;
        } else if (text.starts_with("-status")) {
            // The prefix test above lets the argument carry its value, which is split off here.
            // Both texts belong to this block and are freed on leaving it, so the value is copied
            // into the options.
            char* name = nullptr;
            char* value = nullptr;
            const int split = ITK_ask_argument_named_value(argument, &name, &value);
            const SmFree freeName(name);
            const SmFree freeValue(value);
            // A failed split is treated like a missing value; its error is dropped because the
            // handler goes on and would otherwise leave it behind in the store.
            if (split != 0) ERROR_store_forget_last_error(split);
            if (split == 0 && value != nullptr && *value != '\0') {
                options.status = value;
            } else {
                options.noStatus = true;
            }
        } else {
            return ERROR_store(ERROR_SEVERITY_ERROR, kUnknownArgument);
        }
    }
    return 0;
}

// ---- preferences ----

// The values of one preference at the site's scope: 0, 1700 (stored, with the text of the
// error in the system log) when it is not defined, or `unreadable` (not stored) when it is
// and cannot be read.
struct Preference {
    // In both failing cases count is 0 and values is null, so code that loops over the values,
    // such as tool_lines, simply finds nothing and need not test the code first.
    Preference(const char* name, int unreadable) {
        if (Preferences::exists(name) == 0) {
            code = ERROR_store(ERROR_SEVERITY_ERROR, kPreferenceMissing, name);
            char* text = nullptr;
            (void)EMH_ask_error_text(kPreferenceMissing, &text);
            ERROR_lprintf("%s\n", text != nullptr ? text : "");
            SM_free(text);
        } else if (const int read = PREF_ask_char_values(name, &count, &values); read != 0) {
            // The read's own error makes way for the code the caller chose, which says which
            // setting is unclear.
            ERROR_store_forget_last_error(read);
            count = 0;
            values = nullptr;
            code = unreadable;
        }
    }
    ~Preference() { SM_free(values); }
    // The destructor frees the array, so a copy would free it a second time.
    Preference(const Preference&) = delete;
    Preference& operator=(const Preference&) = delete;

    int code = 0;
    int count = 0;
    char** values = nullptr;
};

// The fields of a list line cut at "::".
struct Fields {
    // Both the array and each of its texts belong to this object, and both are freed with it.
    explicit Fields(const char* line) { (void)EPM__parse_string(line, "::", &count, &texts); }
    ~Fields() {
        for (int i = 0; i < count; ++i) SM_free(texts[i]);
        SM_free(texts);
    }
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;
    // An index past the last field gives the empty text, so callers may ask for optional fields. A
    // "CAE_input_geometry" line with only a tool and a type leaves referenceName empty, and
    // epm_batch_meshing_model_info then uses "NQPART".
    std::string at(int i) const { return i < count ? text_of(texts[i]) : ""; }

    int count = 0;
    char** texts = nullptr;
};

// The datasets a text "item:revision:dataset" names that hold a file, each with
// the original name of its first file.
int resolve_inputs(const std::string& named, std::vector<InputFile>& found) {
    // The parts are moved into strings and freed at once, so that the many early returns below
    // have nothing of the parse left to free.
    int n = 0;
    char** parts = nullptr;
    (void)EPM__parse_string(named.c_str(), ":", &n, &parts);
    std::vector<std::string> fields;
    for (int i = 0; i < n; ++i) {
        fields.push_back(text_of(parts[i]));
        SM_free(parts[i]);
    }
    SM_free(parts);
    // A text with fewer than three parts names no dataset and adds nothing, without an error;
    // parts after the third are ignored.
    if (fields.size() < 3) return 0;
    tag_t revision = 0;
    // When the search succeeds but finds no revision, the code returned is 0: the input is left
    // out and the preferences still count as read.
    if (const int code = ITEM_find_rev(fields[0].c_str(), fields[1].c_str(), &revision); code != 0 || revision == 0)
        return code;
    int count = 0;
    epm_rev_dataset_s* datasets = nullptr;
    if (const int code = epm_list_rev_datasets(revision, &count, &datasets)) return code;
    const SmFree freeDatasets(datasets);
    for (int i = 0; i < count; ++i) {
        char* name = nullptr;
        if (const int code = AOM_ask_name(datasets[i].dataset, &name)) return code;
        // Compared with case, and from here to the end of the loop body this flag hides the
        // parameter of the same name.
        const bool named = name != nullptr && fields[2] == name;
        SM_free(name);
        if (!named) continue;
        int files = 0;
        tag_t* refs = nullptr;
        if (const int code = AE_ask_dataset_named_refs(datasets[i].dataset, &files, &refs)) return code;
        const SmFree freeRefs(refs);
        // A dataset without files has nothing to export, so it is passed over instead of becoming
        // an entry with an empty file name.
        if (files == 0) continue;
        char original[SS_MAXPATHLEN + 1] = "";
        if (const int code = IMF_ask_original_file_name(refs[0], original)) return code;
        // No stop at the first hit: two datasets of that name in the revision give two entries,
        // and on the parameter side each entry is a pass of its own.
        found.push_back({datasets[i].dataset, revision, original});
    }
    return 0;
}

// The parameter and criteria files of the tool's lines of "CAE_meshing_params_criteria_source".
int read_input_sets(const Preference& source, Configuration& config) {
    // Lines of other tools are skipped. The two lists grow independently of each other, so an
    // index pairs the n-th parameter file with the n-th criteria file, whichever lines they came
    // from.
    for (int v = 0; v < source.count; ++v) {
        const Fields fields(source.values[v]);
        if (fields.count == 0 || fields.at(0) != config.tool) continue;
        std::string parameter;
        std::string criteria;
        // Three fields are tool, parameter text and criteria text. Four fields give one side only:
        // the second field as parameter text when it is filled, otherwise the fourth as criteria
        // text.
        if (fields.count == 3) {
            parameter = fields.at(1);
            criteria = fields.at(2);
        } else if (fields.count == 4) {
            if (!fields.at(1).empty()) {
                parameter = fields.at(1);
            } else {
                criteria = fields.at(3);
            }
        } else if (fields.count >= 5) {
            // Leaves the loop over the lines, not just this line: entries read before it stay, and
            // lines after it are not looked at.
            break;
        }
        if (!parameter.empty())
            if (const int code = resolve_inputs(parameter, config.parameters)) return code;
        if (!criteria.empty())
            if (const int code = resolve_inputs(criteria, config.criteria)) return code;
    }
    return 0;
}

// The last field of the tool's last line, or each line's in turn through `each`.
template <class Each>
void tool_lines(const Preference& preference, const std::string& tool, Each&& each) {
    // At least two fields are required because the callbacks read field 1. A callback that assigns
    // ends up with the last matching line, one that appends collects them in order.
    for (int v = 0; v < preference.count; ++v) {
        const Fields fields(preference.values[v]);
        if (fields.count >= 2 && fields.at(0) == tool) each(fields);
    }
}

// The preference's own failure goes first; no value, or two and more, is kSettingUnclear. On
// failure `value` is left as it was.
int exactly_one(const Preference& preference, std::string& value) {
    if (preference.code != 0) return preference.code;
    if (preference.count != 1) return kSettingUnclear;
    value = text_of(preference.values[0]);
    return 0;
}

// Switches the search scope for the whole function and restores it at the end. Failures are
// therefore carried in `result` and never returned on the spot: an early return between the two
// calls would leave the changed scope to whatever reads preferences next.
int epm_batch_meshing_read_preferences(Configuration& config) {
    int previous = 0;
    (void)PREF_ask_search_scope(&previous);
    (void)PREF_set_search_scope(kSiteScope);
    int result = 0;
    {
        const Preference tool("CAE_default_batch_meshing_tool", kToolUnclear);
        result = tool.code;
        // More than one default tool is ambiguous and refused. A defined but empty preference is
        // no error and leads to the list of tools below.
        if (result == 0 && tool.count > 1) result = kToolUnclear;
        if (result == 0 && tool.count == 1) {
            config.tool = text_of(tool.values[0]);
        } else if (result == 0 && Preferences::exists("CAE_batch_meshing_tools") != 0) {
            // Tested for existence first because building a Preference for an undefined name
            // stores an error, and this fallback is optional. Its first value is taken; if it
            // cannot be read, the tool name stays empty and `result` stays 0.
            const Preference tools("CAE_batch_meshing_tools", kToolUnclear);
            if (tools.code == 0 && tools.count > 0 && tools.values[0] != nullptr) config.tool = tools.values[0];
        }
    }
    if (result == 0) {
        const Preference root("CAE_batch_meshing_root_dir", kSettingUnclear);
        result = exactly_one(root, config.rootDir);
    }
    if (result == 0) {
        const Preference remesh("CAE_always_remesh", kSettingUnclear);
        std::string value;
        result = exactly_one(remesh, value);
        // Just the exact text "true" switches it on; "True" or "1" read as false.
        config.alwaysRemesh = value == "true";
    }
    if (result == 0) {
        const Preference source("CAE_meshing_params_criteria_source", kSettingUnclear);
        result = source.code != 0 ? source.code : read_input_sets(source, config);
    }
    // The tool's own lines are read whatever came before; their failures replace it.
    const Preference scripts("CAE_startup_scripts", kToolUnclear);
    if (scripts.code != 0) result = scripts.code;
    // Overwritten by each matching line, so the last one names the script.
    tool_lines(scripts, config.tool, [&](const Fields& f) { config.script = f.at(1); });
    const Preference extensions("CAE_batch_meshing_import_file_extensions", kToolUnclear);
    if (extensions.code != 0) result = extensions.code;
    // Every matching line is kept, but the freshness test and the job both use the first entry,
    // which may itself be a comma-separated list.
    tool_lines(extensions, config.tool, [&](const Fields& f) { config.extensions.push_back(f.at(1)); });
    const Preference geometry("CAE_input_geometry", kToolUnclear);
    if (geometry.code != 0) result = geometry.code;
    // Type and reference name come from the same line, so a later line replaces both together.
    tool_lines(geometry, config.tool, [&](const Fields& f) {
        config.geometryType = f.at(1);
        config.referenceName = f.at(2);
    });
    (void)PREF_set_search_scope(previous);
    return result;
}

// ---- models ----

struct Model {
    // A nonzero file marks a filled record: epm_batch_meshing_model_info empties the record first
    // and fills it in one step at its end, so no failing path leaves a half-filled model.
    tag_t dataset = 0;
    tag_t file = 0;
    std::string fileName;
    std::string owner;
    std::string itemId;
    std::string revisionId;
    std::string datasetName;
    // The revision found by holding_revision from the dataset's referrers. It need not be the
    // revision whose datasets were being listed when the model was found.
    tag_t revision = 0;
};

// Relation type 0 sets no filter, so objects under any relation are considered. Datasets gathered
// before a failure stay in the list, and models_of examines them regardless of the code.
int epm_batch_meshing_list_datasets(tag_t revision, std::vector<tag_t>& datasets) {
    int n = 0;
    tag_t* secondaries = nullptr;
    if (GRM_list_secondary_objects_only(revision, 0, &n, &secondaries) != 0) return 1;
    const SmFree freeSecondaries(secondaries);
    for (int i = 0; i < n; ++i) {
        if (const int code = AOM_refresh(secondaries[i], 0)) return code;
        char* cls = nullptr;
        if (const int code = epm_ask_class_name(secondaries[i], &cls)) return code;
        // Compares the exact class name: an object of a class derived from "Dataset" is not taken.
        const bool dataset = std::strcmp(cls, "Dataset") == 0;
        SM_free(cls);
        if (dataset) datasets.push_back(secondaries[i]);
    }
    return 0;
}

// The item revision that holds the dataset: the first referrer one level up that is one.
int holding_revision(tag_t dataset, tag_t* revision) {
    *revision = 0;
    // No holding revision is not a failure here: the result is then 0 with `*revision` 0, and the
    // caller decides what that means.
    int count = 0;
    int* levels = nullptr;
    tag_t* referrers = nullptr;
    char** relations = nullptr;
    if (const int code = WSOM_where_referenced(dataset, 1, &count, &levels, &referrers, &relations)) return code;
    const SmFree freeLevels(levels);
    const SmFree freeReferrers(referrers);
    const SmFree freeRelations(relations);
    // Stops at the first match, so with several holding revisions the order of the referrer list
    // decides.
    for (int i = 0; i < count && *revision == 0; ++i) {
        POMObject* object = nullptr;
        const EPMDroppedErrors question;
        if (!Tag(referrers[i]).object(&object).ok()) {
            // A referrer gone meanwhile holds nothing; one the store failed to load may.
            if (const int code = question.storeFailure()) return code;
            continue;
        }
        auto* wso = dynamic_cast<WorkspaceObject*>(object);
        // The cast keeps out referrers that are not workspace objects, and the class test keeps
        // out folders and other containers that may hold the dataset too.
        if (wso != nullptr && wso->areYouA("ZelkItemRevP")) *revision = referrers[i];
    }
    return 0;
}

// Tests in turn the holding revision, the widths of the names, the dataset type, the named file
// and the width of its original name. A dataset that fails one of them answers kNotAModel; a
// platform call that fails mostly answers its own code.
int epm_batch_meshing_model_info(tag_t dataset, const Configuration& config, Model& model) {
    model = Model{};
    tag_t revision = 0;
    if (const int code = holding_revision(dataset, &revision)) return code;
    // A dataset no revision holds gives the job no item or revision to name.
    if (revision == 0) return kNotAModel;
    char revisionId[ITEM_rev_id_size_c + 1] = "";
    char itemId[ITEM_id_size_c + 1] = "";
    tag_t item = 0;
    char* name = nullptr;
    if (const int code = ITEM_ask_rev_id(revision, revisionId)) return code;
    if (const int code = ITEM_ask_item_of_rev(revision, &item)) return code;
    if (const int code = ITEM_ask_id(item, itemId)) return code;
    if (const int code = AOM_ask_name(dataset, &name)) return code;
    const std::string datasetName = text_of(name);
    SM_free(name);
    // The job's receivers read these in fixed widths: a longer value is no model.
    if (std::strlen(itemId) > kNameWidth || std::strlen(revisionId) > kNameWidth || datasetName.size() > kNameWidth)
        return kNotAModel;

    tag_t type = 0;
    char* typeName = nullptr;
    if (const int code = ZELKTYPE_ask_object_type(dataset, &type)) return code;
    if (const int code = ZELKTYPE_ask_name(type, &typeName)) return code;
    const bool geometry = text_of(typeName) == config.geometryType;
    SM_free(typeName);
    if (!geometry) return kNotAModel;
    // The reference name is optional in the geometry line; this is the name used without one.
    const char* reference = config.referenceName.empty() ? "NQPART" : config.referenceName.c_str();
    int kind = 0;
    tag_t file = 0;
    if (AE_ask_dataset_named_ref(dataset, reference, &kind, &file) != 0 || file == 0)
        return kNotAModel;

    char original[SS_MAXPATHLEN + 1] = "";
    if (const int code = IMF_ask_original_file_name(file, original)) return code;
    if (std::strlen(original) > kFileNameWidth) return kNotAModel;
    tag_t owner = 0;
    char* ownerId = nullptr;
    if (const int code = AOM_ask_owner(dataset, &owner)) return code;
    if (const int code = SA_ask_user_identifier(owner, &ownerId)) return code;
    // The record takes its own copy of the owner id, so the text can be freed right after.
    model = Model{dataset, file, original, text_of(ownerId), itemId, revisionId, datasetName, revision};
    SM_free(ownerId);
    return 0;
}

// A revision whose views cannot be listed counts as one without structure, so it is examined as a
// part and not skipped as an assembly.
bool has_structure(tag_t revision) {
    int n = 0;
    tag_t* views = nullptr;
    const int code = ITEM_rev_list_bom_view_revs(revision, &n, &views);
    SM_free(views);
    return code == 0 && n > 0;
}

// The models among the revisions of one collection: `last` the code of the last
// examination.
int models_of(const TagList& collection, const Configuration& config, std::vector<Model>& models, int* last) {
    for (int c = 0; c < collection.size(); ++c) {
        const tag_t revision = collection[c];
        // Assemblies are skipped because their parts are in the same collection. With a single
        // entry there are no such parts, so that revision is examined even though it has a
        // structure: a target whose view yields no unreleased components is still looked at
        // itself.
        if (has_structure(revision) && collection.size() >= 2) continue;
        std::vector<tag_t> datasets;
        *last = epm_batch_meshing_list_datasets(revision, datasets);
        for (const tag_t dataset : datasets) {
            Model model;
            *last = epm_batch_meshing_model_info(dataset, config, model);
            if (*last == 0 && model.file != 0) {
                models.push_back(model);
                // One model per revision: the first dataset that qualifies wins, in the order the
                // revision lists them.
                break;
            }
        }
    }
    return 0;
}

// Goes from the root task's targets to their structures and from there to the models. Only targets
// whose type name is exactly "ItemRevision" and that have a view revision contribute; the others
// are passed over without failing the handler.
int epm_batch_meshing_find_models(EPMTask* root, const Configuration& config, std::vector<Model>& models,
                                  const Failure& failed) {
    int count = 0;
    tag_t* targets = nullptr;
    if (!root->attachedObjects(EPM_target_attachment, &count, &targets).ok()) return failed();
    const SmFree freeTargets(targets);
    int last = 0;
    for (int t = 0; t < count; ++t) {
        const ZelkWSO target(targets[t]);
        if (const int code = target.isValid(); code != 0) {
            // A target that is no longer valid is skipped, so its error must not stay behind in
            // the store.
            ERROR_store_forget_last_error(code);
            continue;
        }
        String typeName;
        if (!target.askTypeName(typeName).ok()) return failed();
        if (text_of(typeName.c_str()) != "ItemRevision") continue;
        int views = 0;
        tag_t* viewRevisions = nullptr;
        if (ITEM_rev_list_bom_view_revs(targets[t], &views, &viewRevisions) != 0 || views == 0) {
            SM_free(viewRevisions);
            continue;
        }
        const SmFree freeViews(viewRevisions);
        tag_t window = 0;
        // One window serves all views of the target: each pass of the loop below sets a new top
        // line in it, and it is closed after the last.
        if (const int code = BOM_create_window(&window)) return failed(code);
        for (int v = 0; v < views; ++v) {
            tag_t line = 0;
            if (BOM_set_window_top_line_bvr(window, viewRevisions[v], &line) != 0) continue;
            TagList collection;
            TagList released;
            // The two final arguments send released revisions to the separate list, which is not
            // examined, but keep walking below them. A released subassembly thus gets no mesh
            // itself while its unreleased parts still do. A view that cannot be walked is passed
            // over.
            if (epm_collect_assembly_components(true, line, collection, released, true, true) != 0) continue;
            // The walk collects child lines, so the target itself is added by hand, whether or not
            // it is released.
            collection.append(targets[t]);
            (void)models_of(collection, config, models, &last);
        }
        (void)BOM_close_window(window);
    }
    // Tested before the last code, so a search without any model answers kNoModel whatever the
    // last dataset's examination said.
    if (models.empty()) return kNoModel;
    return last;
}

// ---- mesh selection ----

int epm_batch_meshing_relate(const char* relationName, tag_t secondary, tag_t primary) {
    // Takes the secondary before the primary, the reverse of GRM_create_relation below. Both are
    // plain tags, so the compiler does not notice a mix-up.
    tag_t type = 0;
    // A relation type that is not there, with a search that succeeded, returns 0: no link is made
    // and the caller carries on.
    if (const int code = GRM_find_relation_type(relationName, &type); code != 0 || type == 0) return code;
    tag_t relation = 0;
    // The primary is refreshed with 1 before the relation is created and with 0 once it is saved;
    // keep the creation and the save between the two.
    if (const int code = AOM_refresh(primary, 1)) return code;
    if (const int code = GRM_create_relation(primary, secondary, type, 0, &relation)) return code;
    if (const int code = GRM_save_relation(relation)) return code;
    if (const int code = AOM_refresh(primary, 0)) return code;
    return AOM_refresh(relation, 0);
}

// One related list of an object under a relation type by name (empty when the type is
// not there).
int related(tag_t primary, const char* relationName, std::vector<tag_t>& out) {
    // Emptied first because epm_batch_meshing_select_mesh reuses one list for several relations;
    // without it a missing relation type would show the previous relation's objects.
    out.clear();
    tag_t type = 0;
    if (const int code = GRM_find_relation_type(relationName, &type); code != 0 || type == 0) return code;
    int n = 0;
    tag_t* secondaries = nullptr;
    if (const int code = GRM_list_secondary_objects_only(primary, type, &n, &secondaries)) return code;
    out.assign(secondaries, secondaries + n);
    SM_free(secondaries);
    return 0;
}

// Tag 0 is never contained, so a pass without a parameter or criteria revision cannot appear to
// match.
bool contains(const std::vector<tag_t>& list, tag_t tag) {
    return tag != 0 && std::find(list.begin(), list.end(), tag) != list.end();
}

// What the search learned about one mesh revision. matchBoth also covers the case where neither
// the pass nor the revision has inputs; matchParameter and matchCriteria mean that the pass has
// just that one input and the revision is linked to it alone.
struct Candidate {
    tag_t revision = 0;
    bool sourceMatches = false;
    bool matchBoth = false;
    bool matchParameter = false;
    bool matchCriteria = false;
    bool hasMesh = false;
    // The last entry of the list under kMeshDatasetRelation, whatever its dataset type; hasMesh,
    // in contrast, is set only by a modifiable dataset of the mesh type that has files.
    tag_t lastMeshDataset = 0;
    date_s date{};
    bool matched() const { return matchBoth || matchParameter || matchCriteria; }
};

// -1, 0 or 1 as a is older, as old or newer than b.
int compare(const date_s& a, const date_s& b) {
    int answer = 0;
    (void)POM_compare_dates(a, b, &answer);
    return answer;
}

struct MeshChoice {
    tag_t revision = 0;
    // A blank and not an empty text: epm_xml_append_element writes nothing for an empty value, so
    // the blank keeps the "ModelDataset" element in the job. A search cut short passes an empty
    // text instead and the element is left out.
    std::string datasetName = " ";
    bool upToDate = false;
    // Set when the search ended at a candidate with more than one source: no links, no
    // dataset, no freshness test.
    bool cutShort = false;
};

int modified(tag_t object, date_s* date) { return AOM_ask_modified_date(object, date); }

// Whether the mesh dataset's files cover every extension of the first extension entry and
// are not older than the inputs the kept candidate matched.
int mesh_is_current(const Candidate& kept, tag_t partFile, tag_t parameterDataset, tag_t criteriaDataset,
                    bool noInputs, const std::vector<std::string>& extensions, bool* current) {
    *current = false;
    // A mesh that is merely missing, incomplete or too old returns 0 with `*current` false;
    // nonzero codes are kept for dates that could not be read.
    int n = 0;
    tag_t* files = nullptr;
    if (AE_ask_all_dataset_named_refs(kept.lastMeshDataset, kMeshFile, &n, &files) != 0 || n == 0) {
        SM_free(files);
        return 0;
    }
    const SmFree freeFiles(files);
    int count = 0;
    char** wanted = nullptr;
    // The entry is cut at commas, and each piece must be found among the files: "nas,bdf" needs a
    // file of each kind.
    EPM__parse_input_string(extensions.empty() ? "" : extensions.front().c_str(), ",", &count, &wanted);
    bool covered = true;
    for (int e = 0; e < count; ++e) {
        bool found = false;
        for (int f = 0; f < n && !found; ++f) {
            char original[SS_MAXPATHLEN + 1] = "";
            if (IMF_ask_original_file_name(files[f], original) != 0) continue;
            // Compares the text between the first and the second dot, without regard to case.
            // "part.bdf.1" gives "bdf.1", cut to "bdf"; a name without a dot covers nothing.
            const char* dot = std::strchr(original, '.');
            if (dot == nullptr) continue;
            std::string second = dot + 1;
            if (const std::size_t next = second.find('.'); next != std::string::npos) second.resize(next);
            found = ::strcasecmp(second.c_str(), wanted[e]) == 0;
        }
        // No early exit once an extension is missing, because the rest of the loop still has to
        // free the remaining texts.
        covered = covered && found;
        SM_free(wanted[e]);
    }
    SM_free(wanted);
    if (!covered) return 0;
    date_s meshDate{};
    date_s other{};
    // The first file's date stands for the whole mesh. A mesh exactly as old as an input still
    // counts as current, since only a comparison below 0 rejects it.
    if (const int code = modified(files[0], &meshDate)) return code;
    if (const int code = modified(partFile, &other)) return code;
    if (compare(meshDate, other) < 0) return 0;
    // An input's date counts only when the kept revision was already linked to that input. The
    // same rule holds for the criteria file below.
    if (!noInputs && parameterDataset != 0 && (kept.matchParameter || kept.matchBoth)) {
        if (const int code = modified(parameterDataset, &other)) return code;
        if (compare(meshDate, other) < 0) return 0;
    }
    if (!noInputs && criteriaDataset != 0 && (kept.matchCriteria || kept.matchBoth)) {
        if (const int code = modified(criteriaDataset, &other)) return code;
        if (compare(meshDate, other) < 0) return 0;
    }
    *current = true;
    return 0;
}

// Whether the candidate replaces the kept one (none kept yet: `kept.revision` 0).
bool better(const Candidate& c, const Candidate& kept) {
    // On equal dates the later candidate in the list wins, and anything beats an empty `kept`.
    const bool notOlder = kept.revision == 0 || compare(c.date, kept.date) >= 0;
    // Without matching inputs, a candidate can replace only another unmatched one. One linked to
    // the model as its source does so whatever its date; one without that link needs a kept one
    // that lacks it too and is not newer.
    if (!c.matched()) {
        if (kept.matched()) return false;
        if (c.sourceMatches) return true;
        return !kept.sourceMatches && notOlder;
    }
    if (!kept.matched()) return true;
    // Among matched candidates having a dataset outranks the date. The date decides only when both
    // have one or both have none; a candidate without one never replaces one that has it.
    if (c.lastMeshDataset != 0 && kept.lastMeshDataset == 0) return true;
    if (c.lastMeshDataset != 0 || kept.lastMeshDataset == 0) return notOlder;
    return false;
}

// The revisions are used for matching and linking, the datasets for comparing dates. A side the
// pass does not have stays 0.
struct Pass {
    tag_t parameterDataset = 0;
    tag_t criteriaDataset = 0;
    tag_t parameterRevision = 0;
    tag_t criteriaRevision = 0;
};

// Looks through the mesh revisions that point at the model, keeps the best one, adds its missing
// links and then tests its mesh for freshness. The result can thus change the store, not just read
// it. No usable revision is a success with `choice.revision` 0.
int epm_batch_meshing_select_mesh(tag_t partFile, const Pass& pass, tag_t modelRevision,
                                  const std::vector<std::string>& extensions, MeshChoice& choice) {
    choice = MeshChoice{};
    tag_t meshType = 0;
    if (AE_find_datasettype(kMeshType, &meshType) != 0 || meshType == 0) {
        return ERROR_store(ERROR_SEVERITY_ERROR, kNoMeshType);
    }
    tag_t targetType = 0;
    int count = 0;
    tag_t* candidates = nullptr;
    // A missing relation type, a failed listing and an empty list are treated alike: there is no
    // mesh revision to reuse.
    if (GRM_find_relation_type(kTargetRelation, &targetType) != 0 || targetType == 0 ||
        GRM_list_primary_objects_only(modelRevision, targetType, &count, &candidates) != 0 || count == 0) {
        SM_free(candidates);
        return 0;
    }
    const SmFree freeCandidates(candidates);
    const bool noInputs = pass.parameterRevision == 0 && pass.criteriaRevision == 0;
    Candidate kept;
    for (int i = 0; i < count; ++i) {
        Candidate c;
        c.revision = candidates[i];
        std::vector<tag_t> list;
        if (const int code = related(c.revision, kSourceRelation, list)) return code;
        if (list.size() > 1) {
            // Keeps the best candidate found so far, which may be none, but leaves before the
            // linking and the dataset name.
            choice.revision = kept.revision;
            choice.cutShort = true;
            return 0;
        }
        if (list.size() == 1) {
            // A revision made from another model is out. One without any source stays in the
            // running and is linked to this model if it is kept.
            if (list[0] != modelRevision) continue;
            c.sourceMatches = true;
        }
        if (const int code = related(c.revision, kInputRelation, list)) return code;
        const bool parameterFound = contains(list, pass.parameterRevision);
        const bool criteriaFound = contains(list, pass.criteriaRevision);
        // Compares the revision's inputs with those of the pass. For a pass with parameter P and
        // criteria C, a list of P and C matches both, P alone is passed over, and an empty list
        // stays in as unmatched. For a pass with P only, P alone matches, but P with another
        // object does not.
        if (list.empty() && noInputs) {
            c.matchBoth = true;
        } else if (!list.empty() && !noInputs) {
            if (parameterFound && criteriaFound) {
                c.matchBoth = true;
            } else if (parameterFound && pass.criteriaRevision == 0 && list.size() == 1) {
                c.matchParameter = true;
            } else if (criteriaFound && pass.parameterRevision == 0 && list.size() == 1) {
                c.matchCriteria = true;
            } else {
                continue;
            }
        }
        if (const int code = related(c.revision, kMeshDatasetRelation, list)) return code;
        // One mesh dataset that may not be modified rules out the whole revision, even if others
        // in it could be written.
        bool writable = true;
        for (const tag_t attached : list) {
            tag_t type = 0;
            if (const int code = AE_ask_dataset_datasettype(attached, &type); code == 0 && type == meshType) {
                bool modifiable = false;
                if (AOM_ask_if_modifiable(attached, &modifiable) == 0 && modifiable) {
                    int files = 0;
                    tag_t* meshFiles = nullptr;
                    if (AE_ask_all_dataset_named_refs(attached, kMeshFile, &files, &meshFiles) == 0 && files > 0)
                        c.hasMesh = true;
                    SM_free(meshFiles);
                } else {
                    writable = false;
                }
            } else if (code != 0) {
                // A related object whose dataset type cannot be read is no reason to fail, so its
                // error is dropped and the loop goes on.
                ERROR_store_forget_last_error(code);
            }
            c.lastMeshDataset = attached;
        }
        if (!writable) continue;
        if (const int code = modified(c.revision, &c.date)) return code;
        // Same source, same inputs and mesh files present: nothing later in the list could suit
        // better, so the search ends here without asking better().
        if (c.matched() && c.sourceMatches && c.lastMeshDataset != 0 && c.hasMesh) {
            kept = c;
            break;
        }
        // A revision that has mesh files but is not a full match is left alone: keeping it would
        // link this model or these inputs to a mesh made without them.
        if (c.hasMesh) continue;
        if (better(c, kept)) kept = c;
    }
    choice.revision = kept.revision;
    if (kept.revision != 0) {
        // Adds what the kept revision lacks, so that the next run finds it as a match.
        if (!kept.sourceMatches)
            if (const int code = epm_batch_meshing_relate(kSourceRelation, modelRevision, kept.revision)) return code;
        if (!kept.matchBoth && !noInputs) {
            // An unmatched revision gets each input the pass has. After a match on one side there
            // is nothing to add, because such a match requires the other side to be absent from
            // the pass.
            if (!kept.matchParameter && pass.parameterRevision != 0)
                if (const int code = epm_batch_meshing_relate(kInputRelation, pass.parameterRevision, kept.revision))
                    return code;
            if (!kept.matchCriteria && pass.criteriaRevision != 0)
                if (const int code = epm_batch_meshing_relate(kInputRelation, pass.criteriaRevision, kept.revision))
                    return code;
        }
    }
    // The dataset name keeps its blank and upToDate stays false.
    if (kept.lastMeshDataset == 0) return 0;
    char* name = nullptr;
    if (const int code = AOM_ask_name(kept.lastMeshDataset, &name)) return code;
    choice.datasetName = text_of(name);
    SM_free(name);
    return mesh_is_current(kept, partFile, pass.parameterDataset, pass.criteriaDataset, noInputs, extensions,
                           &choice.upToDate);
}

// ---- the job ----

int out_of_memory() { return ERROR_store(ERROR_SEVERITY_ERROR, 1023); }

// Puts the document first, as element() does, so the calls that build the job read alike.
int append(char** document, const char* text) { return epm_xml_append_text(text, document); }

// An empty value adds no element at all. Callers that need the element to appear pass a
// placeholder such as " " or "n/a".
int element(char** document, const char* prefix, const char* name, const std::string& value) {
    return epm_xml_append_element(prefix, name, value.c_str(), document);
}

int uid_of(tag_t tag, std::string& uid) {
    char* text = nullptr;
    if (const int code = POM_tag_to_string(tag, &text)) return code;
    uid = text_of(text);
    SM_free(text);
    return 0;
}

std::string make_directory(const std::string& parent, const char* prefix) {
    // The path is returned whether or not the directory could be made, so callers cannot conclude
    // from it that the directory exists.
    const std::string path = OSDir::mergePath(parent.c_str(), OSDir::uniqueName(parent.c_str(), prefix).c_str());
    // A directory that cannot be made shows when the script uses it.
    if (const int code = OSDir::mkdir(path.c_str(), kDirectoryMode)) ERROR_store_forget_last_error(code);
    return path;
}

int epm_batch_meshing_export_file(tag_t file, const std::string& name, const std::string& directory,
                                  std::string& path) {
    path = OSFile::mergePath(directory.c_str(), name.c_str());
    // A file of that name already in the directory counts as exported and is not written again.
    if (OSFile::exists(path.c_str())) return 0;
    const int code = IMF_export_file(file, path.c_str());
    // Cleared so that a failed export does not leave the path of a file that was never written.
    if (code != 0) path.clear();
    return code;
}

// Called before the job file is written, so a failure here leaves no file behind. The credential
// comes from the copy kept in g_login.
int epm_batch_meshing_login(std::string& credential) {
    if (!g_login.copied) {
        g_login.user = text_of(ITK__ud1[0]);
        if (g_login.user.empty()) {
            char* id = nullptr;
            if (POM_get_user_id(&id) == 0) g_login.user = text_of(id);
            SM_free(id);
        }
        g_login.credential = text_of(ITK__ud1[1]);
        g_login.copied = true;
    }
    credential = g_login.credential;
    // Group and role are only loaded here and not passed on, yet a failure to load either one
    // stops the job.
    tag_t member = 0;
    tag_t group = 0;
    tag_t role = 0;
    if (const int code = SA_ask_current_groupmember(&member)) return code;
    if (SA_ask_groupmember_group(member, &group) != 0 || AOM_load(group) != 0) return ERROR_store_ask_last_ifail();
    if (SA_ask_groupmember_role(member, &role) != 0 || AOM_load(role) != 0) return ERROR_store_ask_last_ifail();
    return 0;
}

// Writes the finished document to a file in the run's root directory and starts the meshing
// program on it. In the background a start failure cannot reach the caller; in the foreground it
// becomes the handler's code.
int epm_batch_meshing_run(const char* document, bool background, bool signoff, const std::string& rootDir) {
    std::string credential;
    if (const int code = epm_batch_meshing_login(credential)) return code;
    const std::string path = OSDir::mergePath(rootDir.c_str(), OSDir::uniqueName(rootDir.c_str(), "epm").c_str());
    std::FILE* file = SS_fopen(path.c_str(), "w");
    const bool written = file != nullptr && std::fputs(document, file) >= 0;
    // The order of the tests matters: an open file is closed exactly once even when writing
    // failed, and the result of the close is checked because buffered text may fail to reach the
    // disk only then.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        ERROR_lprintf("Cannot open temporary file %s", path.c_str());
        return kJobFileNotOpened;
    }
    // The path is one literal argument; the process service runs no shell.
    const std::string fileArgument = " -f=" + path;
    if (background) {
        // Nothing waits for a program started in the background, so it starts once the
        // action is committed: it must never act on a job whose action was rolled back.
        // By then the action has answered, so a failed start can only be logged.
        platform::store::after_commit([fileArgument, credential] {
            // Runs after epm_batch_meshing_run has returned, which is why both strings are
            // captured by value; argv points into the captured copy.
            const char* argv[] = {kBatchProgram, fileArgument.c_str(), nullptr};
            if ((credential.empty() || ITK_set_subprocess_credentials(credential.c_str()) == 0) &&
                SS_create_process(kBatchProgram, argv, 1) == 0)
                return;
            ZELK_write_syslog("batch meshing: the program %s could not be started (error %d)\n", kBatchProgram,
                              ERROR_store_ask_last_ifail());
            ERROR_store_forget_last_error();
        });
        return signoff ? ERROR_store(kWarning, kLeftForSignoff) : 0;
    }
    const char* argv[] = {kBatchProgram, fileArgument.c_str(), nullptr};
    int result = 0;
    if (!credential.empty()) result = ITK_set_subprocess_credentials(credential.c_str());
    // Started with mode 2, against 1 in the background branch. The start's failure replaces
    // whatever `result` held and is stored with the program's name.
    if (const int started = SS_create_process(kBatchProgram, argv, 2); started != 0) {
        const std::string text = std::string("Error with program ") + kBatchProgram;
        result = EMH_store_error_s1(ERROR_SEVERITY_ERROR, EMH_get_err_code(started), text.c_str());
    }
    // The signoff note is returned only after a clean start; after a failure the failure's code
    // matters more.
    if (result == 0 && signoff) return ERROR_store(kWarning, kLeftForSignoff);
    return result;
}

// The parameter or criteria file of a pass exported into the working directory: its path,
// or one blank without an input revision.
int export_input(const std::vector<InputFile>& files, std::size_t pass, const std::string& directory,
                 std::string& path) {
    // Three results with code 0: a blank when the pass has no such input, an empty text when the
    // dataset no longer has a file, otherwise the exported path. In the job the blank still gives
    // an element, the empty text none.
    path = " ";
    if (pass >= files.size() || files[pass].revision == 0) return 0;
    int n = 0;
    tag_t* refs = nullptr;
    if (const int code = AE_ask_dataset_named_refs(files[pass].dataset, &n, &refs)) return code;
    const SmFree freeRefs(refs);
    path.clear();
    if (n == 0) return 0;
    return epm_batch_meshing_export_file(refs[0], files[pass].fileName, directory, path);
}

// Item id and revision id of a revision; empty texts for none.
int ids_of(tag_t revision, std::string& itemId, std::string& revisionId) {
    // Cleared first and filled only after the last call has succeeded, so a failure leaves two
    // empty texts and never an id without its revision.
    itemId.clear();
    revisionId.clear();
    if (revision == 0) return 0;
    char rev[ITEM_rev_id_size_c + 1] = "";
    char id[ITEM_id_size_c + 1] = "";
    tag_t item = 0;
    if (const int code = ITEM_ask_rev_id(revision, rev)) return code;
    if (const int code = ITEM_ask_item_of_rev(revision, &item)) return code;
    if (const int code = ITEM_ask_id(item, id)) return code;
    itemId = id;
    revisionId = rev;
    return 0;
}

// One model's entry in one pass.
// The first failure wins: a later export that succeeds does not hide an earlier failure
// from the job.
int add_target(char** document, const Configuration& config, const Model& model, std::size_t p,
               const std::string& rootDir) {
    int result = 0;
    // Used for steps after which the entry can still go on; failures to extend the document return
    // at once instead.
    const auto take = [&result](int code) {
        if (result == 0) result = code;
    };
    // Each pass and model gets a directory of its own, so equally named files of different models
    // do not meet.
    const std::string directory = make_directory(rootDir, "batch_meshing_");
    Pass pass;
    if (p < config.parameters.size()) {
        pass.parameterDataset = config.parameters[p].dataset;
        pass.parameterRevision = config.parameters[p].revision;
    }
    if (p < config.criteria.size()) {
        pass.criteriaDataset = config.criteria[p].dataset;
        pass.criteriaRevision = config.criteria[p].revision;
    }
    std::string parameterPath;
    std::string criteriaPath;
    take(export_input(config.parameters, p, directory, parameterPath));
    take(export_input(config.criteria, p, directory, criteriaPath));
    MeshChoice mesh;
    // "0" stays when a mesh revision was chosen but is to be meshed again, "1" means none was
    // chosen, and "2" that its mesh is current and remeshing is not forced. "2" cannot overwrite
    // "1", since upToDate is set only for a chosen revision. A current mesh with alwaysRemesh
    // gives "0".
    std::string reuse = "0";
    if (result == 0) {
        result = epm_batch_meshing_select_mesh(model.file, pass, model.revision, config.extensions, mesh);
        if (mesh.revision == 0) reuse = "1";
        if (mesh.upToDate && !config.alwaysRemesh) reuse = "2";
    }
    std::string meshItem;
    std::string meshRevision;
    if (result == 0 && mesh.revision != 0) result = ids_of(mesh.revision, meshItem, meshRevision);
    if (const int code = append(document, "\t\t<BatchMeshingTarget>\n")) return code;
    const char* inner = "\t\t\t";
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"Re-UseStatus", reuse},
                                      {"ModelID", meshItem},
                                      {"ModelRev", meshRevision},
                                      {"ModelDataset", mesh.cutShort ? std::string() : mesh.datasetName}})
        if (const int code = element(document, inner, name, value)) return code;
    // False in just the case where reuse is "2". The part file is then not exported, and its path
    // and file name go into the job as "n/a".
    const bool meshing = !mesh.upToDate || config.alwaysRemesh;
    std::string partPath = "n/a";
    if (meshing) take(epm_batch_meshing_export_file(model.file, model.fileName, directory, partPath));
    if (result == 0) {
        std::string partUid;
        std::string parameterId;
        std::string parameterRevision;
        std::string criteriaId;
        std::string criteriaRevision;
        if (const int code = uid_of(model.dataset, partUid)) return code;
        if (const int code = ids_of(pass.parameterRevision, parameterId, parameterRevision)) return code;
        if (const int code = ids_of(pass.criteriaRevision, criteriaId, criteriaRevision)) return code;
        // The elements are written in this order. Those with an empty value, such as the ids of an
        // input the pass does not have, are left out by element().
        const std::pair<const char*, std::string> lines[] = {
            {"WorkingDirectory", directory},
            {"PartPath", partPath},
            {"PartUID", partUid},
            {"PartOwner", model.owner},
            {"ItemID", model.itemId},
            {"RevID", model.revisionId},
            {"DatasetName", model.datasetName},
            {"PartFileName", meshing ? model.fileName : "n/a"},
            {"ParamID", parameterId},
            {"ParamRev", parameterRevision},
            {"CriteriaID", criteriaId},
            {"CriteriaRev", criteriaRevision},
            {"ParameterFilePath", parameterPath},
            {"CriteriaFilePath", criteriaPath},
        };
        for (const auto& [name, value] : lines)
            if (const int code = element(document, inner, name, value)) return code;
    }
    // Written after a failed step too, so the entry is closed before the first failure is reported
    // to mesh().
    if (const int code = append(document, "\t\t</BatchMeshingTarget>\n")) return code;
    return result;
}

// Runs the handler in order: arguments, task and root task, the comment test, preferences, models,
// the document, and last the program start. Directories are made only once preferences and models
// are known to be good, and the program starts only with a complete document.
int mesh(EPM_action_message_s message, const Failure& failed) {
    Options options;
    if (const int code = read_options(message.arguments, options)) return code;
    // Signoff and status go with a background run only. In the foreground they are dropped with a
    // warning and the meshing goes on: "-foreground" with a status name ends up writing "NoStatus"
    // with "0".
    if (!options.background && (options.signoff || !options.status.empty())) {
        (void)EMH_store_error_s3(kWarning, kForegroundOnly, "-signoff", "-status", "-foreground");
        char* text = nullptr;
        (void)EMH_ask_error_text(kForegroundOnly, &text);
        ERROR_lprintf("%s\n", text != nullptr ? text : "");
        SM_free(text);
        options.signoff = false;
        options.status.clear();
    }
    EPMTask* task = EPMTask::loadTask(message.task);
    if (task == nullptr) return failed();
    EPMTask* root = task->rootTask();
    if (root == nullptr) {
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, kNoRootTask);
        return ERROR_store_ask_last_ifail();
    }
    char* comment = nullptr;
    const int asked = EPM__get_comment(message.task, &comment);
    const bool commented = comment != nullptr;
    SM_free(comment);
    // A task without a comment is not meshed, and the handler succeeds without doing anything. If
    // the comment could not be asked for, the run goes on.
    if (asked == 0 && !commented) return 0;

    Configuration config;
    int result = epm_batch_meshing_read_preferences(config);
    std::vector<Model> models;
    if (result == 0) result = epm_batch_meshing_find_models(root, config, models, failed);
    if (result != 0) return result;

    char* document = SM_sprintf_persistent("<%s>\n", "Message");
    if (document == nullptr) return out_of_memory();
    // Holds the address of the pointer, not its value: appending may move the text, and the block
    // to free is the one `document` points to at the end.
    struct DocumentFree {
        char** document;
        ~DocumentFree() { SM_free(*document); }
    } freeDocument{&document};
    tag_t job = 0;
    std::string jobUid;
    std::string taskUid;
    if (EPM_ask_job(message.task, &job) != 0 || uid_of(job, jobUid) != 0 || uid_of(message.task, taskUid) != 0)
        return failed(ERROR_store_ask_last_ifail());
    const char* tab = "\t";
    const std::pair<const char*, std::string> settings[] = {
        {"EPMJobTag", jobUid},
        {"CurrentTaskTag", taskUid},
        {"SignOffJob", options.signoff ? "1" : "0"},
        {"BackgroundMode", options.background ? "1" : "0"},
        {"ContinueOnFail", options.continueOnFail ? "1" : "0"},
    };
    for (const auto& [name, value] : settings)
        if (const int code = element(&document, tab, name, value)) return code;
    // Writes one of the two elements, never both.
    if (!options.status.empty()) {
        if (const int code = element(&document, tab, "Status", options.status)) return code;
    } else if (const int code = element(&document, tab, "NoStatus", options.noStatus ? "1" : "0")) {
        return code;
    }
    // One root directory per run, below the site's. It takes the working directories of the
    // targets and the job file.
    const std::string rootDir = make_directory(config.rootDir, "batch_meshing_root_");
    const std::pair<const char*, std::string> tool[] = {
        {"MeshingToolScript", config.script},
        {"MeshResultFileExtension", config.extensions.empty() ? "" : config.extensions.front()},
        {"RootWorkingDirectory", rootDir},
        {"AlwaysReMesh", config.alwaysRemesh ? "true" : "false"},
    };
    for (const auto& [name, value] : tool)
        if (const int code = element(&document, tab, name, value)) return code;
    if (const int code = append(&document, "\t<BatchMeshingTargets>\n")) return code;
    // At least one pass, so a site without parameter files still gets its models meshed. Two
    // parameter files and three models give six entries, the three models of the first pass coming
    // first.
    const std::size_t passes = std::max<std::size_t>(1, config.parameters.size());
    for (std::size_t p = 0; p < passes && result == 0; ++p)
        for (std::size_t m = 0; m < models.size() && result == 0; ++m)
            result = add_target(&document, config, models[m], p, rootDir);
    // A single failed entry drops the whole document: the program is not started for the entries
    // that succeeded.
    if (result != 0) return result;
    if (const int code = append(&document, "\t</BatchMeshingTargets>\n</Message>\n")) return code;
    return epm_batch_meshing_run(document, options.background, options.signoff, rootDir);
}

}  // namespace

// The Failure object supplied by run_handler is passed down for calls that report through ok() or
// a null pointer and so have no code of their own to return.
int EPM_batch_meshing_handler(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) { return mesh(message, failed); });
}

#endif  // !WF_RELEASE9
