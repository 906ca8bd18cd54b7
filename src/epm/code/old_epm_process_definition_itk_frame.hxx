#pragma once
// What the exported functions over the legacy definitions share beyond the frame of every
// exported function: the read of one text of a definition into the caller's buffer.

#include <cstddef>
#include <utility>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libobjstore/journal.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libsysbase/undo.h"

namespace epm_itk {

// Takes a change that the running call made to an in-memory definition back when the call
// fails, at its commit too, or when a markpoint of the caller's around it is rolled back:
// the definitions are no stored objects that the store's rollback restores, and a change
// kept in memory would go into the file's next save. `undo(object)` runs on the object as
// it is then, unless it is gone by that time.
template <class T, class Undo>
void take_back_on_failure(const T& object, Undo undo) {
    platform::undo::on_roll_back([tag = object.objectTag(), undo = std::move(undo)] {
        if (auto* alive = dynamic_cast<T*>(EIM_transient_object(tag))) undo(*alive);
    });
}

// One text of a definition, given by `read` (a `const char*` or a text of the definition),
// copied into the caller's buffer of `size` bytes and cut to fit; the buffer is "" when
// the call fails.
template <class Read>
int ask_definition_text(const char* routine, tag_t tag, const char* outputName, char* buffer, std::size_t size,
                        Read&& read) {
    Call call(routine, [&] { JOURNAL_tag_in(tag); });
    if (buffer != nullptr) buffer[0] = '\0';
    return call.query(
        [&](const Failure&) {
            EPMTaskDefinition* asked = nullptr;
            if (const int code = call.outputs(buffer)) return code;
            if (const int code = call.fetch(tag, asked)) return code;
            EPM__copy_cut(buffer, size, read(*asked));
            return 0;
        },
        [&] { JOURNAL_string_out(outputName, buffer_text(buffer, size).c_str()); });
}

}  // namespace epm_itk
