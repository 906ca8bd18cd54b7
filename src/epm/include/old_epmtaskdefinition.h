#pragma once
// EPMTaskDefinition: one task of a process defined in the legacy definition file, held in
// memory while the file is loaded. A root definition is a process; each definition has
// its sub-task definitions and its next sibling. Running processes made from such a
// definition name their tasks' definitions by number (the task's "sub_process_id").

#include <memory>
#include <string>
#include <vector>

#include "platform/libstoreclasses/eim_object.h"

class OLD_EPMHandler;

class EPMTaskDefinition : public EIMObject {
public:
    // A definition numbered `id` named `name`; under `parent` (appended after its last
    // sub-task definition), or a root when `parent` is null. The parent owns it.
    EPMTaskDefinition(int id, const char* name, EPMTaskDefinition* parent);
    ~EPMTaskDefinition() override;
    // Registers the class's runtime type: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();
    EPMTaskDefinition(const EPMTaskDefinition&) = delete;
    EPMTaskDefinition& operator=(const EPMTaskDefinition&) = delete;

    int id() const { return id_; }
    const char* name() const override { return name_.c_str(); }

    // Depth first, from this definition: itself, its sub-task definitions, then its next
    // siblings with theirs. The definition numbered `id`, or null.
    EPMTaskDefinition* doFind(int id);
    // The root (process) definition above this one; itself for a root.
    EPMTaskDefinition* rootTask();

    // Adds an action handler at the end of the definition's handlers; the definition
    // owns it.
    OLD_EPMHandler* addActionHandler(int action, const char* name, std::vector<std::string> arguments);
    // The first action handler of that name run at the action; null when none.
    OLD_EPMHandler* findActionHandler(int action, const char* name) const;

private:
    int id_;
    std::string name_;
    EPMTaskDefinition* parent_;
    EPMTaskDefinition* first_sub_task_ = nullptr;
    EPMTaskDefinition* next_sibling_ = nullptr;
    std::vector<std::unique_ptr<OLD_EPMHandler>> handlers_;
};
