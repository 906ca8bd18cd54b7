// The exported release-procedure functions: a release procedure is a process and a
// release level one of its review tasks, addressed by process and name.

#include "epm/include/cr_itk.h"

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_itk.h"
#include "platform/libobjstore/journal.h"

int CR_ask_release_level_task(tag_t process, const char* level, tag_t* task) {
    // Journalled whether or not the switch is on: the journal service decides.
    JOURNAL_routine_start("CR_ask_release_level_task");
    JOURNAL_tag_in(process);
    JOURNAL_string_in(level);
    JOURNAL_routine_call();
    epm_itk::clear(task);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(process, &root)) return failed(code);
        return failed(EPM__ask_task(root, level, task));
    });
    JOURNAL_tag_out("release_level_task", task != nullptr ? *task : tag_t{0});
    JOURNAL_return_value(result);
    JOURNAL_routine_end();
    return result;
}
