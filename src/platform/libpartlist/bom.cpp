/*
 * Keeps product structures open in memory as windows that own their lines, and answers for both
 * through tags. A window's rule picks the revision each child item shows, and its variant settings
 * decide which occurrences get no line. Setting a top line builds just that line; children are
 * built when a line is first asked for them and are then remembered by tag. Changing the revision
 * rule, the variant rule or the top line destroys the window's lines, so callers make their
 * settings first, then set the top line and take fresh tags.
 */
#include "platform/libpartlist/bom.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "platform/codes.h"
#include "platform/control/partlist.h"
#include "platform/libassembly/assembly.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/item.h"

namespace {

int stored(int code) { return ERROR_store(3, code); }

// Gives 0 when the switch is not armed, so a caller can test the result and return it as it is.
int fault(const char* operation) {
    int code = 0;
    return platform::faults::take(operation, &code) ? stored(code) : 0;
}

// The cast also refuses transient objects of another kind: a line's tag passed as a window gives
// kNotABomWindow.
BOMWindow* window_of(tag_t tag) {
    auto* window = dynamic_cast<BOMWindow*>(EIM_transient_object(tag));
    if (window == nullptr) stored(platform::codes::kNotABomWindow);
    return window;
}

// The revision the window shows for the item: the rule's, else the item's latest.
int configured_revision(tag_t rule, tag_t item, tag_t* revision) {
    *revision = 0;
    // No item is not an error here. Revision 0 makes a child line unconfigured, while the setting
    // of a top line turns it into kNoTopLine.
    if (item == 0) return 0;
    if (rule == 0) return ITEM_ask_latest_rev(item, revision);
    char* how = nullptr;
    const int code = CFM_item_ask_configured(rule, item, revision, &how);
    // The text that tells how the rule decided is not used, but it belongs to this caller and has
    // to be freed.
    SM_free(how);
    return code;
}

// Whether the tag is an item revision: 0, or the code stored.
int check_revision(tag_t revision) {
    // The list of view revisions is thrown away; the call serves purely as a test of the tag, and
    // its code is the answer.
    int count = 0;
    tag_t* views = nullptr;
    const int code = ITEM_rev_list_bom_view_revs(revision, &count, &views);
    SM_free(views);
    return code;
}

}  // namespace

BOMLine::BOMLine(BOMWindow& window, tag_t revision, tag_t occurrence)
    : window_(window), revision_(revision), occurrence_(occurrence) {}

status_t BOMLine::askChildLines(int* count, tag_t** lines) {
    *count = 0;
    *lines = nullptr;
    // A line expanded before answers from children_, and an unconfigured line skips the building
    // and so has no children.
    if (!expanded_ && revision_ != 0) {
        int nViews = 0;
        tag_t* views = nullptr;
        if (ITEM_rev_list_bom_view_revs(revision_, &nViews, &views) != 0) return status_t::NOT_OK;
        // The first view revision supplies the children even when the top line was set with
        // another view.
        const tag_t view = nViews > 0 ? views[0] : 0;
        SM_free(views);
        int nOccurrences = 0;
        tag_t* occurrences = nullptr;
        if (view != 0 && PS_list_occurrences_of_bvr(view, &nOccurrences, &occurrences) != 0) return status_t::NOT_OK;
        // Children gather here and reach children_ only when all of them succeeded. A failure
        // leaves the line unexpanded, so the next call builds them again from the start.
        std::vector<tag_t> built;
        int code = 0;
        for (int i = 0; i < nOccurrences && code == 0; ++i) {
            // A hidden occurrence gets no line at all, whereas an item without a configured
            // revision still gets one, with revision 0.
            if (window_.hidden(occurrences[i])) continue;
            tag_t item = 0;
            tag_t revision = 0;
            code = PS_ask_occurrence_child(occurrences[i], &item);
            if (code == 0) code = configured_revision(window_.rule(), item, &revision);
            BOMLine* line = code == 0 ? window_.newLine(revision, occurrences[i]) : nullptr;
            // newLine has already stored kNoMemory; the code is set here only to end the loop and
            // fail the call.
            if (line == nullptr) code = code != 0 ? code : platform::codes::kNoMemory;
            if (code == 0) built.push_back(line->objectTag());
        }
        SM_free(occurrences);
        if (code != 0) return status_t::NOT_OK;
        children_ = std::move(built);
    }
    // Set for an empty result too, so a line without children does not ask the store again.
    expanded_ = true;
    if (children_.empty()) return status_t::OK;
    *lines = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t) * children_.size()));
    // The line stays expanded after this failure, so a repeated call needs only the array.
    if (*lines == nullptr) {
        stored(platform::codes::kNoMemory);
        return status_t::NOT_OK;
    }
    // The caller gets a copy, so freeing the array leaves the remembered children intact.
    std::copy(children_.begin(), children_.end(), *lines);
    *count = static_cast<int>(children_.size());
    return status_t::OK;
}

bool BOMWindow::hidden(tag_t occurrence) const {
    // Both conditions have to hold: a variant rule applied to a window that does not hide still
    // shows the occurrences it names.
    return hideUnconfigured_ && std::find(leftOut_.begin(), leftOut_.end(), occurrence) != leftOut_.end();
}

BOMLine* BOMWindow::newLine(tag_t revision, tag_t occurrence) {
    auto* line = new (std::nothrow) BOMLine(*this, revision, occurrence);
    if (line == nullptr) {
        stored(platform::codes::kNoMemory);
        return nullptr;
    }
    // Ownership passes to the window here. The pointer returned is borrowed and ends with
    // dropLines or the window.
    lines_.emplace_back(line);
    return line;
}

// Destroys the line objects themselves, so pointers and tags of lines handed out earlier must not
// be used afterwards.
void BOMWindow::dropLines() { lines_.clear(); }

int BOM_create_window(tag_t* window) {
    if (window == nullptr) return stored(platform::codes::kBadArgument);
    *window = 0;
    if (const int code = fault("BOM_create_window")) return code;
    // The window is held by nothing here except its tag; it lives until BOM_close_window deletes
    // it.
    auto* made = new (std::nothrow) BOMWindow;
    if (made == nullptr) return stored(platform::codes::kNoMemory);
    *window = made->objectTag();
    return 0;
}

int BOM_set_window_config_rule(tag_t window, tag_t rule) {
    if (const int code = fault("BOM_set_window_config_rule")) return code;
    BOMWindow* open = window_of(window);
    if (open == nullptr) return platform::codes::kNotABomWindow;
    // The rule's tag is not checked at this point; it is first put to use when a revision has to
    // be configured. The old lines go because they show what the former rule chose.
    open->rule_ = rule;
    open->dropLines();
    return 0;
}

int BOM_set_window_top_line(tag_t window, tag_t item, tag_t revision, tag_t view, tag_t* top_line) {
    if (top_line == nullptr) return stored(platform::codes::kBadArgument);
    *top_line = 0;
    if (const int code = fault("BOM_set_window_top_line")) return code;
    BOMWindow* open = window_of(window);
    if (open == nullptr) return platform::codes::kNotABomWindow;
    // A revision that is given wins, and the item is then not looked at.
    if (revision == 0) {
        if (const int code = configured_revision(open->rule_, item, &revision)) return code;
        if (revision == 0) return stored(platform::codes::kNoTopLine);
    }
    // This check comes before dropLines, so a call refused up to here leaves the present structure
    // and its tags in place.
    if (const int code = check_revision(revision)) return code;
    open->dropLines();
    BOMLine* top = open->newLine(revision, 0);
    if (top == nullptr) return platform::codes::kNoMemory;
    // The view later steers shown_view_revision only; it has no part in which children are built.
    top->setView(view);
    *top_line = top->objectTag();
    return 0;
}

int BOM_set_window_top_line_bvr(tag_t window, tag_t view_revision, tag_t* top_line) {
    if (top_line == nullptr) return stored(platform::codes::kBadArgument);
    *top_line = 0;
    int n = 0;
    tag_t* owners = nullptr;
    if (const int code = PS_list_owning_revs_of_bvr(view_revision, &n, &owners)) return code;
    const tag_t revision = n > 0 ? owners[0] : 0;
    SM_free(owners);
    if (revision == 0) return stored(platform::codes::kNotInStructure);
    // The item can be 0 because the revision is known. The window is checked in there, after the
    // view revision, and the "BOM_set_window_top_line" switch reaches this call as well.
    return BOM_set_window_top_line(window, 0, revision, 0, top_line);
}

int BOM_window_hide_unconfigured(tag_t window) {
    if (const int code = fault("BOM_window_hide_unconfigured")) return code;
    BOMWindow* open = window_of(window);
    if (open == nullptr) return platform::codes::kNotABomWindow;
    // May come before or after the variant rule is applied, since hidden() reads both settings
    // when a line is expanded.
    open->hideUnconfigured_ = true;
    // Lines built before keep their children; the top line is set again per structure.
    return 0;
}

int BOM_window_apply_full_vrule(tag_t window, tag_t variant_rule) {
    if (const int code = fault("BOM_window_apply_full_vrule")) return code;
    BOMWindow* open = window_of(window);
    if (open == nullptr) return platform::codes::kNotABomWindow;
    int attr = 0;
    if (const int code = POM_attr_id_of_attr("hidden_occurrences", "VariantRule", &attr)) return code;
    int n = 0;
    tag_t* leftOut = nullptr;
    if (const int code = POM_ask_attr_tags(variant_rule, attr, &n, &leftOut)) return code;
    // The new list replaces the former one: after a rule naming A and then one naming B, only B is
    // left out.
    open->leftOut_.assign(leftOut, leftOut + n);
    SM_free(leftOut);
    open->dropLines();
    return 0;
}

int BOM_close_window(tag_t window) {
    BOMWindow* open = window_of(window);
    if (open == nullptr) return platform::codes::kNotABomWindow;
    // The lines go with the window, which owns them through lines_.
    delete open;
    return 0;
}

namespace {

// The line attributes the stand-in knows, their ids counted from 1.
constexpr const char* kLineAttributes[] = {"bl_bomview_rev"};
// Has to stay the table position of "bl_bomview_rev" plus one, as the look-up hands out index 0 as
// 1.
constexpr int kBomViewRevAttribute = 1;

// The view revision the line shows: of the line's view, else the revision's first.
int shown_view_revision(const BOMLine& line, tag_t* view_revision) {
    int n = 0;
    tag_t* carried = nullptr;
    if (const int code = ITEM_rev_list_bom_view_revs(line.askItemRevision(), &n, &carried)) return code;
    int code = 0;
    // Expects *view_revision to be 0 on entry, since a non-zero value ends the loop. For a line of
    // view V whose revision carries view revisions of U and then V, the second is taken; without a
    // view the first is taken unasked. No match leaves 0 and succeeds.
    for (int i = 0; i < n && code == 0 && *view_revision == 0; ++i) {
        tag_t view = 0;
        if (line.view() != 0) code = PS_ask_bom_view_of_bvr(carried[i], &view);
        if (code == 0 && (line.view() == 0 || view == line.view())) *view_revision = carried[i];
    }
    SM_free(carried);
    if (code != 0) *view_revision = 0;
    return code;
}

}  // namespace

int BOM_line_look_up_attribute(const char* name, int* attribute) {
    if (name == nullptr || attribute == nullptr) return stored(platform::codes::kBadArgument);
    *attribute = 0;
    for (std::size_t i = 0; i < std::size(kLineAttributes); ++i) {
        if (std::strcmp(kLineAttributes[i], name) == 0) {
            *attribute = static_cast<int>(i) + 1;
            return 0;
        }
    }
    return ERROR_store(3, platform::codes::kUnknownLineAttribute, name);
}

int BOM_line_ask_attribute_tag(tag_t line, int attribute, tag_t* value) {
    if (value == nullptr) return stored(platform::codes::kBadArgument);
    *value = 0;
    auto* shown = dynamic_cast<BOMLine*>(EIM_transient_object(line));
    if (shown == nullptr) return stored(platform::codes::kNotABomWindow);
    if (attribute != kBomViewRevAttribute) return stored(platform::codes::kUnknownLineAttribute);
    // An unconfigured line has no revision to search, so the answer is 0 with success.
    if (shown->askItemRevision() == 0) return 0;
    return shown_view_revision(*shown, value);
}

namespace {

// Pairs of view revision and occurrence, in the order of the calls that succeeded.
struct VariantUpdates {
    std::vector<std::pair<tag_t, tag_t>> calls;
};

VariantUpdates& variant_updates() { return platform::store::per_world_state<VariantUpdates>(); }

}  // namespace

namespace platform::control {

const std::vector<std::pair<tag_t, tag_t>>& bom_variant_updates() { return variant_updates().calls; }

}  // namespace platform::control

int BOM_update_for_variants_on_occ(tag_t view_revision, tag_t occurrence) {
    if (const int code = fault("BOM_update_for_variants_on_occ")) return code;
    tag_t child = 0;
    // The child is not used; asking for it tests that the tag is an occurrence. A call that fails
    // here is not recorded, while the view revision is recorded unchecked.
    if (const int code = PS_ask_occurrence_child(occurrence, &child)) return code;
    variant_updates().calls.emplace_back(view_revision, occurrence);
    return 0;
}
