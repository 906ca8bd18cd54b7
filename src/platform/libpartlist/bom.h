#pragma once
// BOM windows: a product structure opened for reading, configured by a revision rule and
// saved variant rules. A window has one top line, an item revision; each line's child
// lines are the occurrences of its revision's first structure view revision, each showing
// the revision the window configures for the occurrence's child item: the one the
// revision rule names, or without a rule the item's latest revision. A line whose item
// the rule configures no revision of is an unconfigured line: it answers revision 0 and
// has no children. A variant rule leaves out the occurrences it names; once the window
// hides unconfigured lines those occurrences show no line at all.
//
// Windows and lines live in memory under transient tags until the window is closed;
// TAG_ask_pointer_of_tag_checked gives the BOMLine behind a line's tag. Lines are built
// when first asked for and stay as built until the top line or the window's settings
// change.
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are zeroed
// first; arrays come from SM_ (SM_free).
//
// Fault switches (platform::control::fail_next_calls): "BOM_create_window",
// "BOM_set_window_config_rule", "BOM_set_window_top_line", "BOM_window_hide_unconfigured",
// "BOM_window_apply_full_vrule" and "BOM_update_for_variants_on_occ" fail the call of that
// name with the armed code, stored.

#include <memory>
#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/eim_object.h"

class BOMWindow;

class BOMLine : public EIMObject {
public:
    BOMLine(BOMWindow& window, tag_t revision, tag_t occurrence);
    const char* className() const override { return "BOMLine"; }

    // The revision the window configures for the line; 0 for an unconfigured line.
    tag_t askItemRevision() const { return revision_; }
    // The structure view the line is shown in: the view the top line was set with, 0 for
    // every other line (they show their revision's first view revision).
    tag_t view() const { return view_; }
    void setView(tag_t view) { view_ = view; }
    // The occurrence the line shows; 0 for the top line.
    tag_t askOccurrence() const { return occurrence_; }
    // The window that owns the line.
    BOMWindow& window() const { return window_; }
    // The first-level child lines in occurrence order, as a new SM array (null for none).
    [[nodiscard]] status_t askChildLines(int* count, tag_t** lines);

private:
    BOMWindow& window_;
    tag_t revision_;
    tag_t occurrence_;
    tag_t view_ = 0;
    bool expanded_ = false;
    std::vector<tag_t> children_;
};

class BOMWindow : public EIMObject {
public:
    const char* className() const override { return "BOMWindow"; }

    tag_t rule() const { return rule_; }
    bool hidden(tag_t occurrence) const;
    // A new line the window owns; null (code stored) when memory ran out.
    BOMLine* newLine(tag_t revision, tag_t occurrence);

private:
    friend int BOM_set_window_config_rule(tag_t, tag_t);
    friend int BOM_set_window_top_line(tag_t, tag_t, tag_t, tag_t, tag_t*);
    friend int BOM_window_hide_unconfigured(tag_t);
    friend int BOM_window_apply_full_vrule(tag_t, tag_t);
    void dropLines();

    tag_t rule_ = 0;
    bool hideUnconfigured_ = false;
    std::vector<tag_t> leftOut_;
    std::vector<std::unique_ptr<BOMLine>> lines_;
};

int BOM_create_window(tag_t* window);
// Configures the window by the revision rule (0: back to the latest revisions).
int BOM_set_window_config_rule(tag_t window, tag_t rule);
// Makes the revision the window's top line (an item without a revision: the revision the
// window configures for it), shown in the structure view `view` (0: the revision's first
// view revision). The view only decides the line's "bl_bomview_rev".
int BOM_set_window_top_line(tag_t window, tag_t item, tag_t revision, tag_t view, tag_t* top_line);
// Makes the revision that carries the structure view revision (the oldest, when several
// do) the window's top line; kNotInStructure when none carries it.
int BOM_set_window_top_line_bvr(tag_t window, tag_t view_revision, tag_t* top_line);
int BOM_window_hide_unconfigured(tag_t window);
// Applies a saved variant rule ("VariantRule") in full: it replaces the rules applied before.
int BOM_window_apply_full_vrule(tag_t window, tag_t variant_rule);
// Closes the window; its lines' tags name nothing after.
int BOM_close_window(tag_t window);

// Attributes of a line, by name. The stand-in knows "bl_bomview_rev": the view revision
// the line shows, the one of the line's view that its revision carries (0 when it carries
// none). An unknown name or id is kUnknownLineAttribute, stored.
int BOM_line_look_up_attribute(const char* name, int* attribute);
int BOM_line_ask_attribute_tag(tag_t line, int attribute, tag_t* value);

// Brings the structures that show the occurrence up to its new variant condition. The
// stand-in keeps no structure that would need it: it checks that the tag is an occurrence
// and records the call (platform/control/partlist.h).
int BOM_update_for_variants_on_occ(tag_t view_revision, tag_t occurrence);
