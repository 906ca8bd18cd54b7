// Legacy definition files: the roots of one compiled text, the process-wide list of
// compiled files and the file's header of the definition text.

#include "epm/include/old_epmfile.h"

#include <cstring>
#include <string>
#include <utility>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/env.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/os_paths.h"

namespace {

// Null text and text of nothing but blanks both give an empty string: find_last_not_of then
// answers npos, and the erase starts at 0. For "Check \n" the last kept character is at 4, so
// everything from 5 on goes.
std::string without_trailing_space(const char* text) {
    std::string out = text != nullptr ? text : "";
    const auto end = out.find_last_not_of(" \t\r\n");
    out.erase(end == std::string::npos ? 0 : end + 1);
    return out;
}

// The newest file compiled in this process; the older ones follow through next_.
OLD_EPMFile* compiled_files = nullptr;

FILE* or_standard_output(FILE* stream) { return stream != nullptr ? stream : stdout; }

void print_header(FILE* stream, const char* fileName) {
    std::fprintf(stream, "/* Processes defined in file: %s */\n", fileName);
}

}  // namespace

// A file made this way has no roots and does not enter the list of compiled files, so a walk from
// compiledFiles() does not meet it.
OLD_EPMFile::OLD_EPMFile() = default;

// The file keeps a pointer to the chain of roots and does not copy it; the destructor leaves the
// roots alone. Linking in at the head keeps the list newest first.
OLD_EPMFile::OLD_EPMFile(EPMTaskDefinition* firstProcess, const char* fileName) : first_process_(firstProcess) {
    // The parameter hides the setter of the same name, so the call needs this->.
    this->fileName(fileName);
    next_ = compiled_files;
    compiled_files = this;
}

// The copy shares the roots of the other file and is not put into the list of compiled files. Its
// destructor therefore finds it nowhere in that list and leaves the list as it is.
OLD_EPMFile::OLD_EPMFile(const OLD_EPMFile& other)
    : EIMObject(other), first_process_(other.first_process_), next_(other.next_) {
    fileName(other.file_name_);
}

OLD_EPMFile::~OLD_EPMFile() {
    // The registry of loaded files forgets this file under every name it holds it.
    KeyedCollection& loaded = loaded_epmfiles();
    KeyedCollection::Iterator walk;
    while (const KeyedCollection::Association* entry = loaded.nextAssociation(walk)) {
        if (entry->value() == this) (void)loaded.remove(entry->key());
    }
    if (compiled_files == this) {
        compiled_files = next_;
        return;
    }
    // A file behind the head is unlinked through its predecessor. One that was never linked in
    // matches nothing here, and the walk simply ends.
    for (OLD_EPMFile* file = compiled_files; file != nullptr; file = file->next_) {
        if (file->next_ != this) continue;
        file->next_ = next_;
        return;
    }
}

OLD_EPMFile* OLD_EPMFile::compiledFiles() { return compiled_files; }

void OLD_EPMFile::fileName(const char* name) {
    // strncpy writes no terminator when the name has kFileNameLength characters or more, so the
    // next line sets it; longer names are cut there. The array must hold kFileNameLength + 1
    // characters.
    std::strncpy(file_name_, name != nullptr ? name : "", kFileNameLength);
    file_name_[kFileNameLength] = '\0';
}

void OLD_EPMFile::printSelf(FILE* stream) const {
    stream = or_standard_output(stream);
    print_header(stream, file_name_);
    for (const EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next())
        process->printSelf(stream);
}

// The header is written only once the root is found, so a name that matches nothing, or a null
// one, leaves the stream untouched and stores an error. The name must match exactly, trailing
// blanks included, unlike in lookupProcess.
status_t OLD_EPMFile::printOneProcessDef(FILE* stream, const char* name) const {
    for (const EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next()) {
        if (name == nullptr || std::strcmp(process->EIMObject::name(), name) != 0) continue;
        stream = or_standard_output(stream);
        print_header(stream, file_name_);
        process->printSelf(stream);
        return status_t::OK;
    }
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_legacy_definition_missing);
    return status_t::NOT_OK;
}

// Trailing blanks are ignored on the stored side only: a root named "Check  " is found by "Check",
// but not by "Check  ". The first match in chain order wins.
EPMTaskDefinition* OLD_EPMFile::lookupProcess(const char* name) {
    if (name == nullptr) return nullptr;
    for (EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next()) {
        if (without_trailing_space(std::as_const(*process).name()) == name) return process;
    }
    return nullptr;
}

// The caller deletes the collection, but not the roots in it, which are still linked in this
// file's chain.
Collection* OLD_EPMFile::rootTasks() {
    auto* roots = new Collection(32);
    for (EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next())
        (void)roots->add(process);
    return roots;
}

// Only the first subtask is looked at: a root without subtasks, or whose first one is no release
// level, gives null even though the name was found.
EPMTaskDefinition* OLD_EPMFile::lookupReleaseProcedure(const char* name) {
    EPMTaskDefinition* process = lookupProcess(name);
    if (process == nullptr) return nullptr;
    EPMTaskDefinition* first = process->firstSubtask();
    return first != nullptr && first->isReleaseLevel() != 0 ? process : nullptr;
}

status_t OLD_EPMFile::addProcess(EPMTaskDefinition* definition) {
    if (definition == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    const char* name = definition->EIMObject::name();
    // The whole chain is checked before anything is changed, so a refused definition keeps its
    // followers. A root already in this file meets its own name here and is refused, which keeps
    // the cut below from dropping the roots behind it.
    for (const EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next()) {
        if (std::strcmp(process->EIMObject::name(), name) != 0) continue;
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_definition_name_taken, name);
        return status_t::NOT_OK;
    }
    // A root that comes from another chain brings no followers with it.
    definition->next(nullptr);
    if (first_process_ == nullptr)
        first_process_ = definition;
    else
        first_process_->adoptSibling(definition);
    return status_t::OK;
}

// Removing null counts as done. After an OK the caller must not use the definition again.
status_t OLD_EPMFile::removeProcess(EPMTaskDefinition* definition) {
    if (definition == nullptr) return status_t::OK;
    // The name is taken first: a removal that succeeds destroys the definition.
    const std::string name = definition->EIMObject::name();
    // removeSelf moves the file's first root on when it takes the first one out.
    const status_t removed = definition->removeSelf(this, true);
    if (!removed.ok()) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_definition_not_removed, name.c_str());
    return removed;
}

status_t OLD_EPMFile::replaceProcess(EPMTaskDefinition* old, EPMTaskDefinition* replacement) {
    if (old == nullptr || replacement == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    // The neighbours are taken while old still exists: its removal destroys it.
    const std::string name = old->EIMObject::name();
    const bool wasFirst = old == first_process_;
    EPMTaskDefinition* before = previous(old);
    if (!removeProcess(old).ok()) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_definition_not_replaced, name.c_str());
        return status_t::NOT_OK;
    }
    // By now the removal has moved first_process_ on, so it is the old root's follower. In a chain
    // A, B, C, replacing B by X takes A as before, the removal leaves A, C, and X is linked
    // between them. Whatever followed the replacement earlier is overwritten.
    if (wasFirst || before == nullptr) {
        replacement->next(first_process_);
        first_process_ = replacement;
    } else {
        replacement->next(before->next());
        before->next(replacement);
    }
    return status_t::OK;
}

// Null is the answer for the first root as well as for a definition that is not in the chain;
// callers who must tell them apart compare with first_process_ themselves.
EPMTaskDefinition* OLD_EPMFile::previous(EPMTaskDefinition* definition) const {
    if (definition == nullptr || definition == first_process_) return nullptr;
    for (EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next()) {
        if (process->next() == definition) return process;
    }
    return nullptr;
}

// Neither first_process_ nor the definition's own next pointer changes here, so taking out the
// first root needs the extra step in takeOutForMove.
void OLD_EPMFile::unlinkTask(EPMTaskDefinition* definition) {
    if (EPMTaskDefinition* before = previous(definition)) before->next(definition->next());
}

// Once first_process_ has moved on, no root points to the old first one, and unlinkTask finds
// nothing to do for it. False means that nothing was changed and the move must be given up.
bool OLD_EPMFile::takeOutForMove(EPMTaskDefinition* definition) {
    if (definition == first_process_) {
        // The only root stays where it is.
        if (definition->next() == nullptr) return false;
        first_process_ = definition->next();
    }
    unlinkTask(definition);
    return true;
}

void OLD_EPMFile::insertBefore(EPMTaskDefinition* position, EPMTaskDefinition* definition) {
    if (position == nullptr || definition == nullptr || !takeOutForMove(definition)) return;
    // The neighbour is looked up after the definition is out, since it may have been the
    // definition itself: moving B before C in A, B, C must give A here, not B. It also has to come
    // before first_process_ changes, because previous() walks from there.
    EPMTaskDefinition* before = previous(position);
    if (position == first_process_) first_process_ = definition;
    position->insertTask(definition, before, position);
}

void OLD_EPMFile::insertAfter(EPMTaskDefinition* position, EPMTaskDefinition* definition) {
    if (position == nullptr || definition == nullptr || !takeOutForMove(definition)) return;
    // The follower is read after the definition has left the chain: moving B after A in A, B, C
    // passes C, where an earlier read would have given B itself.
    position->insertTask(definition, position, position->next());
}

namespace {

// The definition and its whole tree take their runtime types, depth first.
void set_type_tags(EPMTaskDefinition* definition) {
    definition->setTaskDefinitionTypeTag();
    for (EPMTaskDefinition* task = definition->firstSubtask(); task != nullptr; task = task->next()) set_type_tags(task);
}

constexpr const char* kUninstantiableNames = "uninstantiable_templates.dat";

}  // namespace

void OLD_EPMFile::set_task_type_tags() {
    for (EPMTaskDefinition* process = first_process_; process != nullptr; process = process->next())
        set_type_tags(process);
}

// The collection is handed over before anything can fail, so the caller has to delete it and its
// names whatever code comes back. A file that does not exist is no error: the list is empty and
// the result 0. The out pointer must not be null.
int OLD_EPMFile::loadUninstantiableTemplateNames(Collection** out) {
    epm_itk::CallJournal journal("EPM_load_uninstantiable_process_template_names");
    auto* names = new Collection(32);
    *out = names;
    std::string path;
    if (const char* data = ZELK_getenv("ZELK_DATA"); data == nullptr || *data == '\0')
        ERROR_internal("old_epmfile", __LINE__, "environment variable ZELK_DATA is not defined");
    else
        path = OSFile::mergePath(data, kUninstantiableNames);
    OSFile file(path.c_str(), 2, 4096);
    bool there = false;
    if (!file.exists(&there).ok()) return journal.end(ERROR_store_ask_last_ifail());
    if (!there) return journal.end(0);
    if (!file.open(1).ok()) return journal.end(ERROR_store_ask_last_ifail());
    // The depth is taken before the first read, so that the errors of reading can be told from
    // those stored earlier.
    const int depth = EPM__error_depth();
    std::string line;
    while (file.freadLine(line).ok()) {
        // Only a real line end goes (with the "\r" of a file written on Windows): a last
        // line without one keeps its last character.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A "#" marks a comment only as the first character of a line. Other blanks stay part of
        // the name, and names are later compared exactly, so "Check " in the file does not exclude
        // a root named "Check".
        if (line.empty() || line.front() == '#') continue;
        (void)names->add(new CollectibleChars(line.c_str()));
    }
    // Every line was read when the read that ended the walk met the end of the file and
    // nothing else failed: that entry alone goes, and what the caller stored stays.
    const int result =
        EPM__drop_expected_alone(depth, platform::codes::kEndOfFile) ? 0 : EPM__failure_code(depth);
    (void)file.close();
    return journal.end(result);
}

namespace {

// A collection of names and the names it holds go together.
void delete_names(Collection* names) {
    if (names == nullptr) return;
    // The names go first, as they can be reached only through the collection.
    for (int i = 0; i < names->size(); ++i) delete names->at(i);
    delete names;
}

}  // namespace

// A failed load does not stop the work: the caller gets its code together with a list from which
// only the names read so far are left out. The caller deletes the list, but not the roots in it.
int OLD_EPMFile::getInstantiableTemplates(Collection** out) {
    epm_itk::CallJournal journal("OLD_EPMFile::getInstantiableTemplates");
    if (out == nullptr) return journal.end(-1);
    *out = nullptr;
    Collection* names = nullptr;
    const int result = loadUninstantiableTemplateNames(&names);
    Collection* roots = rootTasks();
    if (roots == nullptr) {
        delete_names(names);
        return journal.end(3);
    }
    auto* instantiable = new SortedCollection(SortedCollection::sortByName);
    for (int i = 0; i < roots->size(); ++i) {
        EIMObject* root = roots->at(i);
        bool excluded = false;
        for (int n = 0; names != nullptr && n < names->size() && !excluded; ++n) {
            // The cast holds because loadUninstantiableTemplateNames adds nothing but
            // CollectibleChars.
            const auto* name = static_cast<const CollectibleChars*>(names->at(n));
            excluded = std::strcmp(root->name(), name->asCharPointer()) == 0;
        }
        if (!excluded) (void)instantiable->add(root);
    }
    // Only the collection may go here, not its members: the same roots are now in the sorted list
    // and still in this file's chain.
    delete roots;
    delete_names(names);
    *out = instantiable;
    return journal.end(result, [&] { JOURNAL_integer_out("no_of_instantiable_templates", instantiable->size()); });
}
