#pragma once
// Enquiries over the object store. Two families share one evaluator:
//
// Named enquiries are definitions kept under a text name. A caller builds one once
// (select columns, bound values, expressions, a where expression) and later only sets
// its values again and executes it. Class names match case-insensitively; an enquiry
// on a class also finds instances of its subclasses, and only stored instances are
// found. Definitions are plain process memory: a markpoint rollback leaves them alone.
//
// Id enquiries are integer handles over class and attribute ids. Each one reads its
// comparison value through the pointer it was given, at every execution, so a caller
// keeps one enquiry and only writes the variable before running it again.
//
// Results come in a stable order: creation (tag) order unless an order was given.
// Every function returns 0 or a code, and stores that code on the error stack first.
//
// Fault switch (platform::control::fail_next_calls):
//   "enquiry_create"  building an enquiry: POM_enquiry_create (an older definition of the
//                     name stays), POM_create_enquiry_on_*, POM_combine_enquiries and
//                     POM_order_enquiry (no handle is made, an order stays as it was)

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

// ---- operator codes ----
// Comparisons of the named family (attribute or join expressions).
inline constexpr int POM_enquiry_equal = 15000;
inline constexpr int POM_enquiry_less_than = 15003;
inline constexpr int POM_enquiry_less_than_or_equal = 15004;
inline constexpr int POM_enquiry_not_equal = 15005;  // a null value counts as not equal
inline constexpr int POM_enquiry_is_null = 15006;    // the value name is ignored
inline constexpr int POM_enquiry_is_not_null = 15007;
inline constexpr int POM_enquiry_like = 16001;  // "*" any run of characters, "?" one; case-sensitive
inline constexpr int POM_enquiry_in = 16501;    // a list of values or a sub-enquiry's first column
inline constexpr int POM_enquiry_length_greater_than = 0x80001;  // list length > an int value
// Combination of two expressions.
inline constexpr int POM_enquiry_and = 14001;
// Order codes of POM_enquiry_add_order_attr.
inline constexpr int POM_enquiry_asc_order = 0;
inline constexpr int POM_enquiry_desc_order = 1;

// Relations of the id family.
inline constexpr int POM_is_equal_to = 8;
inline constexpr int POM_has_reference_to = 256;
inline constexpr int POM_has_reference_to_any = 512;  // read as POM_has_reference_to
inline constexpr int POM_contains = 2048;
inline constexpr int POM_enquiry_both = 2;    // POM_combine_enquiries: found by both
inline constexpr int POM_enquiry_either = 4;  // found by either
inline constexpr int POM_ascending = 8001;
inline constexpr int POM_descending = 8002;

// ---- named family ----
// (Re)creates an empty definition; an older one of that name, sub-enquiries included,
// is discarded.
int POM_enquiry_create(const char* name);
// Deletes a definition and its sub-enquiries.
int POM_enquiry_delete(const char* name);

// Appends result columns of a class or alias: "puid", attributes of the class (a list
// attribute gives one row per element), or for an alias "puid", "pseq" and "pval".
int POM_enquiry_add_select_attrs(const char* name, const char* cls, int n, const char* const* attrs);
// With distinct, repeated rows are kept once, at their first place.
int POM_enquiry_set_distinct(const char* name, bool distinct);

// Bound values. The values are copied; setting a name again replaces its values. More
// than one value is a list for POM_enquiry_in. `flag` only tells whether the caller
// means to set the value again per call; it changes nothing here.
int POM_enquiry_set_string_value(const char* name, const char* value_name, int n,
                                 const char* const* values, int flag);
int POM_enquiry_set_tag_value(const char* name, const char* value_name, int n, const tag_t* values,
                              int flag);
int POM_enquiry_set_int_value(const char* name, const char* value_name, int n, const int* values,
                              int flag);
int POM_enquiry_set_date_value(const char* name, const char* value_name, int n,
                               const date_s* values, int flag);
// Sets a value of the kind of its argument again (the same as the setters above).
int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const char* const* values);
int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const tag_t* values);
int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const int* values);
int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const date_s* values);

// Expressions. `cls` is a class name or an alias. A list attribute matches when any
// element satisfies the comparison. `value_name` names a bound value, or a
// sub-enquiry for POM_enquiry_in; it is looked up at execution, so values may be set
// after the expression.
int POM_enquiry_set_attr_expr(const char* name, const char* expr, const char* cls, const char* attr,
                              int op, const char* value_name);
// Against a literal tag; tag 0 stands for the null tag and matches a null attribute.
int POM_enquiry_set_tag_expr(const char* name, const char* expr, const char* cls, const char* attr,
                             int op, tag_t tag);
// Combines two expressions (POM_enquiry_and).
int POM_enquiry_set_expr(const char* name, const char* expr, const char* left, int op,
                         const char* right);
// Compares two columns of classes or aliases.
int POM_enquiry_set_join_expr(const char* name, const char* expr, const char* cls1, const char* attr1,
                              int op, const char* cls2, const char* attr2);
// An alias whose rows are the elements of a list attribute: "puid" is the owning
// object, "pseq" the position (from 0), "pval" the element. An alias belongs to the
// enquiry's instance of its class, so two aliases of one class see the same object.
int POM_enquiry_set_pseudo_calias(const char* name, const char* cls, const char* list_attr,
                                  const char* alias);
// Creates the sub-enquiry `sub_name`, built with the same functions under its own name
// and deleted with its parent. An attribute expression with POM_enquiry_in against
// `sub_name` compares with its first column.
int POM_enquiry_set_sub_enquiry(const char* name, const char* sub_name);
int POM_enquiry_set_where_expr(const char* name, const char* expr);
// Orders by an attribute before creation order; several calls order by each in turn.
int POM_enquiry_add_order_attr(const char* name, const char* cls, const char* attr, int order);

// Runs the enquiry. *report is one block holding rows x cols cells, report[r][c]: a
// pointer to a tag_t, int, bool or date_s by the column's kind, or for a text column
// the text itself (null for a null text). A null scalar reads as 0, false or the null
// date. Freed with one SM_free; null when there is no row.
int POM_enquiry_execute(const char* name, int* rows, int* cols, void**** report);

// Registers a caller's "built" flag for a kept enquiry. The flag is tied to the
// enquiry it is registered around: the most recently created one when it has not yet
// run, otherwise the next one created. When the session drops its caches (logout, the
// control API, a world change) those enquiries are deleted and every registered flag
// reads false.
int POM_cache_for_session(bool* flag);

// ---- id family ----
// One attribute compared with values read through `value` at each execution. With
// POM_is_equal_to a tag of 0 matches a null attribute.
int POM_create_enquiry_on_tag(int class_id, int attr_id, int relation, const tag_t* value, int* enq);
int POM_create_enquiry_on_int(int class_id, int attr_id, int relation, const int* value, int* enq);
// Equal to any of the n texts at value[0..n-1].
int POM_create_enquiry_on_string(int class_id, int attr_id, int relation, int n,
                                 const char* const* value, int* enq);
// POM_contains: the list holds any of the n tags at value[0..n-1]; `reserved` is 0.
int POM_create_enquiry_on_tags(int class_id, int attr_id, int relation, int reserved, int n,
                               const tag_t* value, int* enq);
// The attribute refers to an object that `other` finds; `other` may be deleted later.
int POM_create_enquiry_on_ref(int class_id, int attr_id, int relation, int other, int* enq);
// The stored instances among the n tags at ids[0..n-1].
int POM_create_enquiry_on_ids(int n, const tag_t* ids, int* enq);
// A new enquiry for POM_enquiry_both or POM_enquiry_either; a and b may be deleted later.
int POM_combine_enquiries(int a, int op, int b, int* c);
// Orders the result by the attributes (POM_ascending or POM_descending), then by creation.
int POM_order_enquiry(int enq, int n, const int* attr_ids, int order);
// The found tags in a new SM array (null when none); the caller frees it.
int POM_execute_enquiry(int enq, int* n, tag_t** tags);
int POM_delete_enquiries(int n, const int* enqs);
// Destroys every instance the enquiry finds (each must be new or lockable by us).
int POM_delete_instances_by_enq(int enq);
