#pragma once
// The evaluator shared by the named and the id enquiry families: a snapshot of the
// schema, SQL fragments that carry their bound parameters, operands and comparisons
// over the value table, and running a query into typed rows.
//
// Every piece of caller text reaches SQLite as a bound parameter; the SQL text itself
// is made only of fixed words and generated correlation names.
//
// Functions here return 0 or a code and store nothing; the exported functions store.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/control/enquiry_plans.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libobjstore/store_db.h"

namespace platform::store::enquiry {

using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;

// Where a parameter comes from: a value bound to an enquiry (an index into the values its
// compilation drew on, and whether the value was turned into a GLOB pattern), or, with
// no slot, the definition itself. A compiled statement is so given other values of the
// same shape without being compiled again.
struct Origin {
    int slot = -1;
    bool glob = false;
};

// A piece of SQL and the parameters of its "?" marks, in text order.
struct Frag {
    std::string sql;
    std::vector<Param> params;
    std::vector<Origin> origins;  // one per parameter

    Frag() = default;
    Frag(std::string text) : sql(std::move(text)) {}  // NOLINT: fixed SQL words read best inline
    Frag(const char* text) : sql(text) {}             // NOLINT
    bool empty() const { return sql.empty(); }
    Frag& operator+=(const Frag& other);
};
Frag operator+(Frag left, const Frag& right);
// "?" bound to one value.
Frag param(Param value);
// "?, ?, ..." for every value.
Frag param_list(const std::vector<Param>& values);
// A LIKE pattern ('*' and '?' wildcards) as the GLOB pattern that matches the same texts.
std::string glob_pattern(const std::string& pattern);
// Joins the fragments with a separator.
Frag join(const std::vector<Frag>& parts, const char* separator);

// What a column or a value holds.
enum class CellKind { kTag, kInt, kLogical, kString, kDate };
// Tags compare with tags, texts with texts, dates with dates; integers and logicals
// with each other.
bool comparable(CellKind a, CellKind b);
CellKind cell_kind(AttrKind kind);

struct AttrInfo {
    int id = 0;
    int class_id = 0;
    std::string name;
    AttrKind kind = AttrKind::kInteger;
    bool is_list = false;
};

// The schema as the enquiries see it: a view of the layer's in-memory schema, which
// follows the open world.
class Schema {
public:
    // 0, or a code when no world can be opened.
    [[nodiscard]] int load() const;
    // 0 when no class has that name (compared without case).
    int class_by_name(std::string_view name) const;
    // 0 when no class has exactly that name.
    int class_by_exact_name(std::string_view name) const;
    // "" for an unknown class.
    std::string class_name(int class_id) const;
    bool class_exists(int class_id) const;
    // The class and every class below it.
    std::vector<int> descendants(int class_id) const;
    // The attribute of the class or of an ancestor; null when none.
    const AttrInfo* attr_of(int class_id, std::string_view name) const;
    const AttrInfo* attr_by_id(int attr_id) const;
    // True when the attribute is declared by the class or an ancestor.
    bool has_attr(int class_id, int attr_id) const;
    // Every class whose descendants were asked, and every attribute asked: the classes
    // whose objects, and the attributes whose values, a statement built over this schema
    // can read.
    const std::set<int>& classes_seen() const { return seen_; }
    std::vector<int> attrs_seen() const {
        std::vector<int> ids;
        for (const auto& [id, info] : attrs_) ids.push_back(id);
        return ids;
    }

private:
    mutable std::map<int, AttrInfo> attrs_;  // filled on demand; addresses stay valid
    mutable std::set<int> seen_;
    // A statement names its classes again and again; the catalogue finds a name without
    // case only by reading every class.
    mutable std::map<std::string, int, std::less<>> by_name_;
};

// Names of correlation variables, unique within one statement.
// Also plans which comparison finds an object variable's objects: a statement is built
// twice, first to see every comparison the value indexes can answer, then with the most
// selective of them (text equality before tag, before number equality, before ranges)
// finding the objects and the others probing each one found. Without the plan SQLite
// may drive from a comparison that half of the class satisfies.
class Names {
public:
    std::string fresh(const char* prefix) { return prefix + std::to_string(next_++); }
    // True when no variable has more than one indexed term: the first pass is the plan.
    bool planIsTrivial() const {
        for (const auto& [object, count] : terms)
            if (count > 1) return false;
        return true;
    }
    // Ends the first pass: the names start again, and each variable keeps its best term.
    void finishPlanning() {
        planning = false;
        next_ = 0;
        terms.clear();
        indexed.clear();
        for (const auto& [object, rankAndTerm] : best) driver[object] = rankAndTerm.second;
    }
    bool planning = true;
    bool everyTermDrives = false;  // a tree with "either": every branch must find its own
    std::map<std::string, std::pair<int, int>> best;  // variable: (rank, term) so far
    std::map<std::string, int> driver;                // variable: the term that finds
    std::map<std::string, int> terms;                 // variable: terms numbered this pass
    // Object variables that a comparison finds through the value indexes, and whether the
    // last comparison built does.
    std::set<std::string> indexed;
    bool lastIndexed = false;
    // Object variables found from another one through a join on the value indexes
    // (variable: the variables it is found from).
    std::multimap<std::string, std::string> joinedFrom;
    // With `joinValues` (a where clause that is a conjunction, as the named family's is),
    // a comparison that finds its variable's objects through the value indexes reads the
    // value rows as one more variable of the statement, listed here for its FROM clause,
    // rather than as "tag IN (SELECT ...)", which SQLite copies into a temporary table at
    // every execution. `several`: more than one element of a list may match, so that one
    // object can come out more than once.
    struct Joined {
        std::string alias;
        bool several = false;
    };
    bool joinValues = false;
    std::vector<Joined> joined;
    // True when the variable's objects are found through an index: by a comparison of its
    // own, or by a join from a variable that is.
    bool driven(const std::string& object) const {
        std::set<std::string> seen;
        return driven(object, seen);
    }

private:
    bool driven(const std::string& object, std::set<std::string>& seen) const {
        if (indexed.count(object) > 0) return true;
        if (!seen.insert(object).second) return false;
        auto [from, to] = joinedFrom.equal_range(object);
        for (auto it = from; it != to; ++it)
            if (driven(it->second, seen)) return true;
        return false;
    }
    int next_ = 0;
};

// "alias.state = 0 AND alias.class_id IN (...)": stored instances of the class and its
// subclasses. `driven`: a comparison finds the variable's objects through the value
// indexes, so this restriction only filters them (it must not make SQLite scan the class).
Frag class_restriction(const Schema& schema, const std::string& alias, int class_id, bool driven = false);

// One side of a comparison.
struct Operand {
    enum class Shape {
        kScalar,  // `expr`, which is NULL for a null value
        kList,    // the elements of a list attribute of the object `owner`
    };
    Shape shape = Shape::kScalar;
    CellKind kind = CellKind::kTag;
    AttrKind attr_kind = AttrKind::kTypedTag;  // the stored kind, for list elements
    Frag expr;
    Frag owner;
    std::string object;  // the object variable of an attribute
    int attr_id = 0;
    Frag not_null;  // true when the operand holds a non-null value
    Frag count;     // the number of stored elements; empty when not an attribute
    // A value row's own column and null flag (an alias's "pval"), and the object variable
    // the row belongs to: a comparison reads them plainly, so that the value indexes can
    // find the rows.
    std::string column;
    std::string null_flag;
    std::string row_owner;
    // The tag of an object or of a value row's owner: never null, never 0.
    bool is_tag_of_object = false;
};

// "puid" of an object variable.
Operand object_tag(const std::string& alias);
// An attribute of an object variable: a scalar reads its value at position 0, a list
// is compared element by element.
Operand attribute(const std::string& alias, const AttrInfo& attr);
// The columns of a value-row variable: "puid", "pseq" and "pval".
Operand alias_tag(const std::string& alias);
Operand alias_seq(const std::string& alias);
// `owner`: the object variable the alias belongs to.
Operand alias_value(const std::string& alias, const AttrInfo& attr, const std::string& owner = "");
// The value of an attribute at position 0, NULL when null; for ordering and selecting.
Frag scalar_value(const std::string& alias, const AttrInfo& attr);
// The SQL column that holds values of that kind.
const char* value_column(AttrKind kind);

// The right side of a comparison: another operand (a join), bound values, or a query
// whose single column is the set to look in.
struct Right {
    enum class Shape { kOperand, kValues, kQuery };
    Shape shape = Shape::kValues;
    Operand operand;
    CellKind kind = CellKind::kTag;
    std::vector<Param> values;
    std::vector<int> slots;  // per value: its Origin slot; none for values of the definition
    Frag query;
    bool query_driven = false;  // the query finds its objects through an index
};

// Builds the predicate "left op right". A list operand matches when any element does.
[[nodiscard]] int compare(Names& names, const Operand& left, int op, const Right& right, Frag* out);

// A typed result cell.
struct Cell {
    CellKind kind = CellKind::kTag;
    bool null = false;
    std::int64_t number = 0;
    std::string text;
    friend bool operator==(const Cell&, const Cell&) = default;
};
using Row = std::vector<Cell>;

// Runs a query whose columns have the given kinds.
[[nodiscard]] int run(const Frag& query, const std::vector<CellKind>& kinds, std::vector<Row>* rows);
// Keeps the first occurrence of each row, in order.
void keep_distinct(std::vector<Row>* rows);
// Packs rows into one SM block of row pointers, cell pointers and cells; null for no row.
[[nodiscard]] int pack(const std::vector<Row>& rows, std::size_t cols, void**** report);

// The plans of the queries run, while recording (control API).
void record_plans(bool on);
const std::vector<platform::control::EnquiryPlan>& recorded_plans();
bool reads_all(const std::vector<std::string>& steps);

// Stores the code of a failed exported call at severity 3 and gives it back.
int stored(int code);

// Parameters of one value.
Param tag_param(std::uint32_t tag);
Param date_param(const date_s& date);

}  // namespace platform::store::enquiry
