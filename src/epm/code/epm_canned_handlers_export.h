#pragma once
// One call of "EPM-export-to-prodxmlfile": its settings, what it collected, and its
// guarded calls under the handler's label, shared by the export into one exchange file
// (epm_canned_handlers_export.cpp) and the per-object transfer that a transfer mode of
// the transfer service's context asks for (epm_canned_handlers_bom_transfer.cpp). The
// manufacturing transfer (epm_canned_handlers_manufacturing.cpp) reads its arguments,
// finds its mode, names its file and exports its targets the same way, under its own
// label. Internal to the unit.

#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_types.h"
#include "platform/libzelkcore/item.h"

// The handler's settings, read from its arguments. A flag once on stays on; a text given
// twice keeps the last value.
struct EPMExportSettings {
    bool includeProcessInfo = false;
    bool attachGiven = false;
    bool fileGiven = false;
    // "revrule" given at all, an empty value included: the one exchange file then shows
    // the structures under that name's rule (the windows' own when the site has none of
    // that name) and never looks for the mode's; the manufacturing transfer names it in
    // place of the site's.
    bool revruleGiven = false;
    bool transferOwnership = false;
    bool initiateProcess = false;
    bool transferCad = false;
    bool transferJt = false;
    bool transferVariants = false;
    bool transferImprecise = false;
    // The transfer mode's name or context string, used whole.
    std::string context;
    std::string attach;
    std::string file;
    std::string revrule;
};

// What one object is known by: its class name, the item id, and the revision id of a
// revision (both empty for an object that is neither item nor revision).
struct EPMObjectIdentity {
    std::string cls;
    char itemId[ITEM_id_size_c + 1] = "";
    char revisionId[ITEM_rev_id_size_c + 1] = "";
};

class EPMExportCall {
public:
    static constexpr const char* kLabel = "EPM_export_to_prodxmlfile";

    explicit EPMExportCall(const char* label = kLabel) : label_(label) {}

    EPMExportSettings settings;
    tag_t job = 0;
    tag_t rootTask = 0;
    // The objects to export and, for each, its attachment type (1 target, 3 reference;
    // 0 for the process object).
    std::vector<tag_t> objects;
    std::vector<int> attachmentTypes;
    // The transfer modes found (the first is used) and the context string of the mode.
    std::vector<tag_t> modes;
    std::string contextString;
    std::string exportFile;

    // A guarded call: made only while nothing has failed; a failure is examined under the
    // handler's label (forgiven for a benign code, else deferred) and kept as the status.
    // The handler takes no "-debug", so the debug level stays 0.
    template <class Call>
    void call(Call&& step, std::source_location where = std::source_location::current()) {
        guarded_call(&status_, label_, 0, static_cast<Call&&>(step), where);
    }
    int status() const { return status_; }
    // A failure that becomes the status as it is, unless one came first.
    void keepFailure(int code) {
        if (status_ == 0) status_ = code;
    }

    // The persistent class name of the object through guarded calls ("" after a failure).
    std::string className(tag_t object, std::source_location where = std::source_location::current());
    // The revision rule of that name, asked quietly: a rule that is not found (or a
    // lookup that fails) gives 0 and leaves nothing on the error stack. No lookup once
    // the call has failed.
    tag_t findRevisionRule(const std::string& name);
    // The revision to look at for structure: the latest of an item, the revision itself,
    // else 0.
    tag_t revisionOf(tag_t object, const std::string& className,
                     std::source_location where = std::source_location::current());
    // Whether the revision has a product structure (a guarded listing of its structure
    // view revisions).
    bool hasStructure(tag_t revision, std::source_location where = std::source_location::current());
    // The identity of an item (its id) or a revision (its item's id and its own id).
    EPMObjectIdentity identityOf(tag_t object, std::source_location where = std::source_location::current());

    // One argument "-name=value", split by a guarded call; `apply` takes the name and the
    // value and answers whether it knows the name. An argument it does not know is written
    // to the system log in lower case and stored at severity 1, and the reading goes on.
    void readArgument(const char* text, const std::function<bool(const char* name, const char* value)>& apply);
    // The transfer modes of settings.context, by name, else by context string.
    void findTransferMode();
    // The root task's attachments of one type, added to the objects.
    void addAttachments(int type);
    // The exchange file: settings.file as given when it holds a directory, else in the
    // temporary folder; without one the process's name (a "/" in it as "_") and ".prodxml".
    std::string exchangeFile() const;
    // A new export session on the file under the mode found (the default mode, with a note,
    // when none was); 0 when none was made. The caller deletes a session made, also after
    // a failure.
    tag_t openSession(const std::string& file);
    // The first value of a site preference at the scope in force: one the site does not
    // define reads as empty, and an empty value is noted in the system log under `shown`
    // (the preference's own name when null).
    std::string sitePreference(const char* name, const char* shown = nullptr);

private:
    const char* label_;
    int status_ = 0;
};

// The per-object road: each object goes out by itself, as a transfer request or an
// exchange file of its own, and with "transfer_ownership" every object becomes a reference
// of the root task afterwards. Answers the call's status.
int epm_export_each_object(EPMExportCall& call);
