#pragma once
// Reads of legacy definitions through the exported functions, for the tests of those
// functions: the object behind a tag, names, and the arguments of a named handler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libsysbase/sm.h"

namespace epm_test::legacy_itk_reads {

// The definition behind the tag; null when it yields none.
inline EPMTaskDefinition* object_of(tag_t d) {
    EIMObject* object = nullptr;
    if (PROP_ask_object(d, &object) != 0) return nullptr;
    return dynamic_cast<EPMTaskDefinition*>(object);
}

inline std::string name_of(tag_t d) {
    char name[EPM_TASK_DEF_NAME_BUFFER_SIZE] = "junk";
    EXPECT_EQ(EPM_ask_task_def_name(d, name), 0);
    return name;
}

inline std::vector<std::string> names_of(const std::vector<tag_t>& tags) {
    std::vector<std::string> names;
    for (tag_t t : tags) names.push_back(name_of(t));
    return names;
}

// The arguments of the definition's first handler of that kind and name at the action;
// "<none>" when there is no such handler.
inline std::vector<std::string> arguments_of(tag_t d, int kind, int action, const char* name) {
    tag_t handler = 0;
    EXPECT_EQ(OLD_EPM_find_handler(d, kind, action, name, &handler), 0);
    if (handler == 0) return {"<none>"};
    int n = 0;
    char** block = nullptr;
    EXPECT_EQ(OLD_EPM_ask_handler_arguments(handler, &n, &block), 0);
    std::vector<std::string> texts(block, block + n);
    SM_free(block);
    return texts;
}

}  // namespace epm_test::legacy_itk_reads
