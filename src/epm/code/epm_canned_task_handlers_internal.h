#pragma once
// Shared inside the built-in handlers (the notification and assembly-component handlers
// read tag properties through it); not exported.

#include "platform/libbaseclasses/tag_t.h"

class BOMLine;
class TagList;

// A tag-valued property of `object` by name: 0 with the value in `value` (cleared first),
// 0 with `value` untouched when the lookup succeeds without finding the property, else
// the code of the failing call.
int epm_ask_property_tag(tag_t object, const char* name, tag_t* value);

// The class name of an object into `name` (a new SM text the caller frees): 0, or the
// failing lookup's code with `name` null.
int epm_ask_class_name(tag_t object, char** name);

// ---- XML job documents (the tessellation and batch-meshing handlers) ----
//
// A document is one SM text that grows piece by piece; SM_string_append may move it, so
// the writers take its address. Values go in escaped; the receivers of these documents
// read "%" as "&#x25;" and a backslash doubled, besides the usual entities.

// 0 and a new SM text (freed by the caller) with every "&", "<", ">", "%", '"', "'" and
// "\" of `value` written as "&amp;", "&lt;", "&gt;", "&#x25;", "&quot;", "&apos;" and
// two backslashes. A null value gives the empty text. 1023 (stored) when memory runs out.
int epm_xml_escape(const char* value, char** text);

// Appends "<prefix><name>value</name>\n" with the value escaped (by epm_xml_escape; in the
// earlier release by STRNG_quote_xml, the standard entities only); a null or empty value
// appends nothing. 0, or 1023 (stored) with the document as it was.
int epm_xml_append_element(const char* prefix, const char* name, const char* value, char** document);

// Appends fixed text (markup the caller wrote) to the document: 0, or 1023 (stored) with
// the document as it was.
int epm_xml_append_text(const char* text, char** document);

// Appends the item type and the target section of the tessellation job to the document
// for the task's process: 0; 33102 (not stored) when no target needs tessellation; else
// the code of the failing step (the document then stays unfinished).
int epm_tessellation_add_targets(tag_t task, char** document);

// ---- datasets of a revision (archive marking, batch meshing) ----

// One dataset a revision holds, with the relation type that holds it.
struct epm_rev_dataset_s {
    tag_t dataset;
    tag_t relation_type;
};

// The objects of exactly the class "Dataset" (not of a class below it) that the revision
// holds, in the revision's order, each with the relation type that holds it: a new SM
// array (null for none) the caller frees. An object gone from the store is passed over.
// 0, or the failing call's code (a failed refresh or class read stored at severity 3).
int epm_list_rev_datasets(tag_t revision, int* count, epm_rev_dataset_s** datasets);

// ---- product structures (the assembly rules and handlers, batch meshing) ----

// Whether the revision carries a release status, of any name: 0, or the failing load's or
// status read's code (then not released).
int epm_is_released(tag_t revision, bool* released);

// The BOM line behind a line tag; null with the cause stored.
BOMLine* epm_bom_line(tag_t line);
// Applies the saved variant rule ("VariantRule") of that name to the window. A rule that
// is not there writes "Failed to find the Variant Rule - <name>" to the system log and
// answers the search's code (0 when it merely found nothing: the structure stays
// unvaried); else the apply's code.
int epm_apply_saved_variant_rule(tag_t window, const char* name);
// Walks the child lines of the BOM line `line`, one level or with `all_levels` every level
// below. Each line's revision (lines without one are passed over) goes to `collection`,
// or, when it carries a release status and `exclude_released` is set, to `released`;
// below a released revision the walk goes on only with `traverse_released`. A revision
// already on the way down is not descended into again. 0, or the first failure's code
// (stored by the failing layer); what was collected before stays in the lists.
int epm_collect_assembly_components(bool all_levels, tag_t line, TagList& collection, TagList& released,
                                    bool exclude_released, bool traverse_released);

#if !WF_RELEASE9
// ---- the application-interface export ----

// One structure context of `type`, named and described as given, with a configuration
// context "cco_<name>" that carries the revision rule (by its name; none for a rule tag
// 0) and, unless 0, `content`: all of it or, after a failure, nothing (a markpoint takes
// the parts back). 0 with the context, or the failing call's code.
int epm_export_ai_make_structure_context(const char* type, const char* name, const char* description,
                                         tag_t content, tag_t revisionRule, tag_t* structureContext);
#endif
