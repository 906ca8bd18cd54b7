#pragma once
// The journal of the engine's methods and exported functions: one module number, and one
// way of recording a method's result so that a failure is never journalled as 0.

#include <string>

#include "epm/include/epm_failure_capture.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libstoreclasses/journal_class.h"

// The journal module every engine routine records under.
inline constexpr int kEPMJournalModule = 12;

// A method's journal name, "<className>::<method>". It is put together only while
// journalling is on: a journal that is off keeps no name, and every call would pay for it.
class EPMJournalName {
public:
    EPMJournalName(const char* className, const char* method)
        : method_(method), whole_(Velorater::journalling() ? std::string(className) + "::" + method : std::string()) {}
    const char* c_str() const { return whole_.empty() ? method_ : whole_.c_str(); }

private:
    const char* method_;
    std::string whole_;
};

// A journalled routine: the caller records its inputs, the call mark and its outputs
// through the journal; finish() records the result (0, or the failure's code). The
// failure scope starts before the journal so that whatever the routine stores counts.
class EPMMethodJournal {
public:
    explicit EPMMethodJournal(const char* routine) : journal_(kEPMJournalModule, routine) {}
    // Journalled as "<className>::<method>".
    EPMMethodJournal(const char* className, const char* method)
        : journal_(kEPMJournalModule, EPMJournalName(className, method).c_str()) {}

    Journal& record() { return journal_; }
    Journal* operator->() { return &journal_; }
    [[nodiscard]] status_t finish(status_t result) {
        journal_.returnValue(scope_.resultCode(result));
        return result;
    }

private:
    EPMFailureScope scope_;
    Journal journal_;
};

// A template method whose inputs are all known at the start: journalled as
// "EPMTaskTemplate::<method>" with the template's tag and the further inputs, then the
// call mark; outputs follow by name.
class EPMTemplateCallJournal : public EPMMethodJournal {
public:
    template <class... Inputs>
    EPMTemplateCallJournal(const char* method, tag_t self, Inputs... inputs)
        : EPMMethodJournal("EPMTaskTemplate", method) {
        record().in(self);
        (record().in(inputs), ...);
        record().call();
    }

    template <class Value>
    void out(const char* name, Value value) {
        record().out(name, value);
    }
};
