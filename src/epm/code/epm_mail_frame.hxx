#pragma once
// The frame of the exported mail-list functions (MAIL_). They are the engine's exported
// functions with one step more: the mail lists belong to the suite's application module,
// so while it is not initialised a function answers 26001 without storing anything and
// does nothing else. The routine is journalled under the function's own name all the
// same: inputs before the call mark, outputs and the result after it.
//
//   int MAIL_find_distribution_list(const char* name, tag_t* list) {
//       epm_itk::clear(list);
//       return epm_mail::run(
//           "MAIL_find_distribution_list", epm_mail::kModuleCheck, [&] { JOURNAL_string_in(name); },
//           [&](const epm_itk::Failure& failed) { ... return 0; },
//           [&] { JOURNAL_tag_out("distribution_list", list != nullptr ? *list : 0); });
//   }

#include <source_location>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_mail.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/journal.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libobjstore/velorater.h"

namespace epm_mail {

// Whether a function answers 26001 while the module is not initialised. Only the extent
// of the distribution lists answers regardless: the suite asks it while it starts.
enum ModuleCheck : bool { kNoModuleCheck = false, kModuleCheck = true };

// Journals the routine, makes the module check, and has `frame` run the steps; answers
// what it answers.
template <class Inputs, class Frame, class Outputs>
int journalled(const char* routine, ModuleCheck check, Inputs&& inputs, Frame&& frame, Outputs&& outputs) {
    epm_itk::CallJournal journal(routine, inputs);
    const int result = check && !Velorater::initialized() ? static_cast<int>(MAIL_module_not_initialized) : frame();
    return journal.end(result, outputs);
}

// Journals the routine, makes the module check and runs `body(failed)` (int result) as
// every exported function that changes the store runs its steps (epm_itk::run): a failure
// answers the code stored last and keeps nothing, and no exception gets through.
template <class Inputs, class Body, class Outputs>
int run(const char* routine, ModuleCheck check, Inputs&& inputs, Body&& body, Outputs&& outputs,
        std::source_location where = std::source_location::current()) {
    return journalled(
        routine, check, inputs, [&] { return epm_itk::run(where.file_name(), static_cast<int>(where.line()), body); },
        outputs);
}

// The same for a function that hands out `handedOut`: cleared again when the call fails.
template <class... Out, class Inputs, class Body, class Outputs>
int run(const epm_itk::Outputs<Out...>& handedOut, const char* routine, ModuleCheck check, Inputs&& inputs,
        Body&& body, Outputs&& outputs, std::source_location where = std::source_location::current()) {
    return journalled(
        routine, check, inputs,
        [&] { return epm_itk::run(where.file_name(), static_cast<int>(where.line()), handedOut, body); }, outputs);
}

// The same for a function that only reads (epm_itk::run_query).
template <class Inputs, class Body, class Outputs>
int query(const char* routine, ModuleCheck check, Inputs&& inputs, Body&& body, Outputs&& outputs,
          std::source_location where = std::source_location::current()) {
    return journalled(
        routine, check, inputs,
        [&] { return epm_itk::run_query(where.file_name(), static_cast<int>(where.line()), body); }, outputs);
}

// Loads a list's tag as the list class T, with the class check. The class is set up
// first: the engine's start-up leaves some mail classes to the suite.
template <class T>
[[nodiscard]] status_t load_list(tag_t tag, T*& list) {
    list = nullptr;
    if (T::initializeClass() != 0) return status_t::NOT_OK;
    return epm_itk::load_as(tag, list);
}

// The extent functions of the list classes: every stored list of class T in a new SM
// array for the caller.
template <class T>
int extent(const char* routine, ModuleCheck check, int* count, tag_t** lists,
           std::source_location where = std::source_location::current()) {
    epm_itk::clear(count, lists);
    return query(
        routine, check,
        [] {
            JOURNAL_output_argument("n_instances");
            JOURNAL_output_argument("instances");
        },
        [&](const epm_itk::Failure& failed) {
            if (count == nullptr || lists == nullptr) return epm_itk::internal_failure();
            TagList all;
            if (!POMObject::extent(T::kClassName, all).ok()) return failed();
            if (const int code = epm_itk::give_array(all.size(), all.tags().data(), lists)) return code;
            *count = all.size();
            return 0;
        },
        [&] { epm_itk::journal_tags_out("n_instances", "instances", count, lists); }, where);
}

// The find functions of the list classes: the list of class T with that name, tag 0 when
// none or when no name is given. Any failed lookup, an exception of a lower layer
// included, answers `lookupFailed`; the cause stays on the error stack.
template <class T>
int find(const char* routine, const char* name, tag_t* list, int lookupFailed, const char* output,
         std::source_location where = std::source_location::current()) {
    epm_itk::clear(list);
    return query(
        routine, kModuleCheck, [&] { JOURNAL_string_in(name); },
        [&](const epm_itk::Failure&) {
            if (list == nullptr) return epm_itk::internal_failure();
            if (name == nullptr) return 0;
            tag_t found = 0;
            const int result = EPM__exported(where.file_name(), static_cast<int>(where.line()), [&] {
                return T::find(name, &found).ok() ? 0 : lookupFailed;
            });
            if (result != 0) return lookupFailed;
            *list = found;
            return 0;
        },
        [&] { JOURNAL_tag_out(output, list != nullptr ? *list : 0); }, where);
}

}  // namespace epm_mail
