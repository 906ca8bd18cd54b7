#include "epm/include/wfhimport.h"

#include <string>
#include <strings.h>

#include "epm/include/epm_errors.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/prodxml51/prodxml.h"

namespace {

bool equal_without_case(const UString& text, const char* other) {
    return ::strcasecmp(text.GetUTF8String(), other) == 0;
}

// The list of the last entry for the name: an entry is a user value titled "Type"
// carrying the name, followed at once by one titled "ReleaseProgressionList". Within
// one user data only the first "Type" value for the name counts.
bool find_list(const prodxml::AttribOwner& document, const char* name, std::string& list) {
    bool found = false;
    for (int a = 0; a < document.NumberOfAttributes(); ++a) {
        const prodxml::UserData* data = document.GetAttribute(a);
        if (data == nullptr) continue;
        const int n = data->NumberOfUserValues();
        for (int v = 0; v < n; ++v) {
            const prodxml::UserValue* value = data->GetUserValue(v);
            if (!equal_without_case(value->GetTitle(), "Type") || !equal_without_case(value->GetValue(), name)) continue;
            if (v + 1 < n) {
                const prodxml::UserValue* next = data->GetUserValue(v + 1);
                if (equal_without_case(next->GetTitle(), "ReleaseProgressionList")) {
                    list = next->GetValue().GetUTF8String();
                    found = true;
                }
            }
            break;
        }
    }
    return found;
}

}  // namespace

char* WFHImport::import(int count, const char* const* texts) {
    if (count < 2 || texts == nullptr || texts[0] == nullptr || texts[1] == nullptr) return nullptr;
    // The parser is a library of its own; a missing one shows only as a failed load.
    (void)LoadLibraryA("prodxmlParserXerces51");
    prodxml::DocumentBase* document = nullptr;
    Result result;
    prodxml::LoadDocument(UString(texts[0]), prodxml::Configuration(), document, result);
    if (result.HasError() || document == nullptr) {
        delete document;
        EMH_store_error(ERROR_SEVERITY_ERROR, EPM_progression_file_unreadable);
        // The error carries no texts; the log says which file and where in it.
        if (*result.Detail() != '\0')
            ERROR_lprintf("WFHImport: the progression file %s cannot be read: %s\n", texts[0], result.Detail());
        return nullptr;
    }
    std::string list;
    bool found = false;
    if (document->Is(prodxml::prodxmlClassDocument)) {
        found = find_list(*document, texts[1], list);
        if (!found && count > 2 && texts[2] != nullptr) found = find_list(*document, texts[2], list);
    }
    delete document;
    if (!found) {
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_progression_list_missing, texts[1]);
        return nullptr;
    }
    char* copy = SM_string_copy(list.c_str());
    return copy;
}
