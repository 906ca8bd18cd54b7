#include "platform/libobjstore/enquiry_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/sm.h"

namespace platform::store::enquiry {

// ---- fragments ----

Frag& Frag::operator+=(const Frag& other) {
    sql += other.sql;
    params.insert(params.end(), other.params.begin(), other.params.end());
    origins.insert(origins.end(), other.origins.begin(), other.origins.end());
    return *this;
}

Frag operator+(Frag left, const Frag& right) {
    left += right;
    return left;
}

Frag param(Param value) {
    Frag f("?");
    f.params.push_back(std::move(value));
    f.origins.emplace_back();
    return f;
}

Frag param_list(const std::vector<Param>& values) {
    std::vector<Frag> parts;
    for (const auto& v : values) parts.push_back(param(v));
    return join(parts, ", ");
}

// Our pattern language has only "*" and "?"; GLOB shares both, so only its bracket
// class needs quoting for the caller's text to match literally everywhere else.
std::string glob_pattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        if (c == '[') {
            out += "[[]";
        } else {
            out += c;
        }
    }
    return out;
}

Frag join(const std::vector<Frag>& parts, const char* separator) {
    Frag out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

int stored(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

Param tag_param(std::uint32_t tag) { return static_cast<std::int64_t>(tag); }

Param date_param(const date_s& date) { return encode_date(date); }

// ---- kinds ----

CellKind cell_kind(AttrKind kind) {
    switch (kind) {
        case AttrKind::kString: return CellKind::kString;
        case AttrKind::kInteger: return CellKind::kInt;
        case AttrKind::kLogical: return CellKind::kLogical;
        case AttrKind::kDate: return CellKind::kDate;
        case AttrKind::kTypedTag:
        case AttrKind::kUntypedTag: return CellKind::kTag;
    }
    return CellKind::kInt;
}

bool comparable(CellKind a, CellKind b) {
    auto numeric = [](CellKind k) { return k == CellKind::kInt || k == CellKind::kLogical; };
    return a == b || (numeric(a) && numeric(b));
}

const char* value_column(AttrKind kind) {
    switch (kind) {
        case AttrKind::kString: return "sval";
        case AttrKind::kInteger:
        case AttrKind::kLogical: return "ival";
        case AttrKind::kDate: return "dval";
        case AttrKind::kTypedTag:
        case AttrKind::kUntypedTag: return "tval";
    }
    return "ival";
}

namespace {

bool is_tag(AttrKind kind) { return kind == AttrKind::kTypedTag || kind == AttrKind::kUntypedTag; }

// Binds a query's parameters to a statement of the connection's cache: the same
// definition gives the same text, so its statement is prepared once.
[[nodiscard]] bool bind_all(Stmt& st, const Frag& query) {
    if (!st.ok()) return false;
    for (std::size_t i = 0; i < query.params.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        const Param& p = query.params[i];
        if (std::holds_alternative<std::nullptr_t>(p)) st.bindNull(at);
        if (const auto* n = std::get_if<std::int64_t>(&p)) st.bind(at, *n);
        if (const auto* s = std::get_if<std::string>(&p)) st.bind(at, std::string_view(*s));
    }
    return true;
}

}  // namespace

// ---- schema ----

namespace {

AttrInfo info_of(const CatalogueAttr& row) {
    AttrInfo info;
    info.id = row.id;
    info.class_id = row.classId;
    info.name = row.name;
    info.kind = row.kind;
    info.is_list = row.list;
    return info;
}

}  // namespace

int Schema::load() const {
    if (!connection()) return codes::kStoreFailure;
    return current_world_or_null()->openFailure.empty() ? 0 : codes::kStoreCannotOpen;
}

int Schema::class_by_name(std::string_view name) const {
    if (auto known = by_name_.find(name); known != by_name_.end()) return known->second;
    const int id = class_id_of(std::string(name).c_str(), true);
    by_name_.emplace(name, id);
    return id;
}

int Schema::class_by_exact_name(std::string_view name) const {
    return class_id_of(std::string(name).c_str(), false);
}

std::string Schema::class_name(int class_id) const {
    const CatalogueClass* cls = catalogue_class(class_id);
    return cls ? cls->name : "";
}

bool Schema::class_exists(int class_id) const { return catalogue_class(class_id) != nullptr; }

std::vector<int> Schema::descendants(int class_id) const {
    std::vector<int> ids = class_and_descendants(class_id);
    seen_.insert(ids.begin(), ids.end());
    return ids;
}

const AttrInfo* Schema::attr_of(int class_id, std::string_view name) const {
    const CatalogueAttr* row = catalogue_attr_of(class_id, name);
    return row ? attr_by_id(row->id) : nullptr;
}

const AttrInfo* Schema::attr_by_id(int attr_id) const {
    auto it = attrs_.find(attr_id);
    if (it != attrs_.end()) return &it->second;
    const CatalogueAttr* row = catalogue_attr(attr_id);
    if (!row) return nullptr;
    return &attrs_.emplace(attr_id, info_of(*row)).first->second;
}

bool Schema::has_attr(int class_id, int attr_id) const {
    const CatalogueAttr* row = catalogue_attr(attr_id);
    return catalogue_class(class_id) && row && catalogue_descends(class_id, row->classId);
}

Frag class_restriction(const Schema& schema, const std::string& alias, int class_id, bool driven) {
    std::vector<Param> ids;
    for (int id : schema.descendants(class_id)) ids.emplace_back(static_cast<std::int64_t>(id));
    // A unary plus keeps SQLite from using the class index for the term.
    const std::string at = (driven ? "+" : "") + alias;
    return Frag(at + ".state = " + std::to_string(static_cast<int>(ObjectState::kStored)) + " AND " + at +
                ".class_id IN (") +
           param_list(ids) + ")";
}

// ---- operands ----

Operand object_tag(const std::string& alias) {
    Operand o;
    o.kind = CellKind::kTag;
    o.expr = alias + ".tag";
    o.is_tag_of_object = true;
    return o;
}

Frag scalar_value(const std::string& alias, const AttrInfo& attr) {
    return Frag(std::string("(SELECT ") + value_column(attr.kind) + " FROM value WHERE tag = " + alias +
                ".tag AND attr_id = ") +
           param(static_cast<std::int64_t>(attr.id)) + " AND seq = 0 AND is_null = 0)";
}

Operand attribute(const std::string& alias, const AttrInfo& attr) {
    Operand o;
    o.kind = cell_kind(attr.kind);
    o.attr_kind = attr.kind;
    o.attr_id = attr.id;
    const Frag id = param(static_cast<std::int64_t>(attr.id));
    o.not_null = Frag("EXISTS (SELECT 1 FROM value WHERE tag = " + alias + ".tag AND attr_id = ") + id +
                 " AND is_null = 0)";
    // A scalar that became null keeps a null row: only a list counts its null elements.
    o.count = Frag("(SELECT COUNT(*) FROM value WHERE tag = " + alias + ".tag AND attr_id = ") + id +
              (attr.is_list ? ")" : " AND is_null = 0)");
    o.object = alias;
    if (attr.is_list) {
        o.shape = Operand::Shape::kList;
        o.owner = alias + ".tag";
        return o;
    }
    // A null tag and the null tag 0 are the same thing to a caller comparing tags.
    o.expr = is_tag(attr.kind) ? Frag("COALESCE(") + scalar_value(alias, attr) + ", 0)"
                               : scalar_value(alias, attr);
    return o;
}

Operand alias_tag(const std::string& alias) { return object_tag(alias); }

Operand alias_seq(const std::string& alias) {
    Operand o;
    o.kind = CellKind::kInt;
    o.expr = alias + ".seq";
    return o;
}

Operand alias_value(const std::string& alias, const AttrInfo& attr, const std::string& owner) {
    Operand o;
    o.kind = cell_kind(attr.kind);
    o.attr_kind = attr.kind;
    o.expr = "CASE WHEN " + alias + ".is_null THEN " + (is_tag(attr.kind) ? "0" : "NULL") + " ELSE " +
             alias + "." + value_column(attr.kind) + " END";
    o.not_null = alias + ".is_null = 0";
    o.column = alias + "." + value_column(attr.kind);
    o.null_flag = alias + ".is_null";
    o.row_owner = owner;
    return o;
}

// ---- comparisons ----

namespace {

// Calls body with the operand's value: directly for a scalar, or inside an EXISTS over
// the list's elements, so that any element may satisfy it.
Frag over_elements(Names& names, const Operand& o, const std::function<Frag(const Frag&)>& body) {
    if (o.shape == Operand::Shape::kScalar) return body(o.expr);
    const std::string v = names.fresh("v");
    const Frag element = "CASE WHEN " + v + ".is_null THEN " + (is_tag(o.attr_kind) ? "0" : "NULL") +
                         " ELSE " + v + "." + value_column(o.attr_kind) + " END";
    return Frag("EXISTS (SELECT 1 FROM value " + v + " WHERE " + v + ".tag = ") + o.owner + " AND " + v +
           ".attr_id = " + param(static_cast<std::int64_t>(o.attr_id)) + " AND " + body(element) + ")";
}


Frag comparison(const Frag& x, int op, const Frag& y) {
    switch (op) {
        case POM_enquiry_equal: return x + " = " + y;
        case POM_enquiry_less_than: return x + " < " + y;
        case POM_enquiry_less_than_or_equal: return x + " <= " + y;
        // NULL = y is NULL, which IS NOT 1: a null value counts as not equal.
        case POM_enquiry_not_equal: return Frag("(") + x + " = " + y + ") IS NOT 1";
        case POM_enquiry_like: return x + " GLOB " + y;
        default: return x + " IN (" + y + ")";
    }
}

int check(const Operand& left, int op, const Right& right) {
    if (op == POM_enquiry_is_null || op == POM_enquiry_is_not_null) return 0;
    if (op == POM_enquiry_length_greater_than) {
        if (left.count.empty()) return codes::kMalformedEnquiry;
        if (right.shape != Right::Shape::kValues || right.values.size() != 1) return codes::kMalformedEnquiry;
        return right.kind == CellKind::kInt ? 0 : codes::kAttrKindMismatch;
    }
    const CellKind rk = right.shape == Right::Shape::kOperand ? right.operand.kind : right.kind;
    if (!comparable(left.kind, rk)) return codes::kAttrKindMismatch;
    switch (op) {
        case POM_enquiry_equal:
        case POM_enquiry_less_than:
        case POM_enquiry_less_than_or_equal:
        case POM_enquiry_not_equal:
            if (right.shape == Right::Shape::kQuery) return codes::kMalformedEnquiry;
            if (right.shape == Right::Shape::kValues && right.values.size() != 1) {
                return codes::kMalformedEnquiry;
            }
            return 0;
        case POM_enquiry_like:
            if (right.shape != Right::Shape::kValues || right.values.size() != 1) {
                return codes::kMalformedEnquiry;
            }
            if (!std::holds_alternative<std::string>(right.values[0])) return codes::kMalformedEnquiry;
            return left.kind == CellKind::kString ? 0 : codes::kAttrKindMismatch;
        case POM_enquiry_in: return right.shape == Right::Shape::kOperand ? codes::kMalformedEnquiry : 0;
        default: return codes::kMalformedEnquiry;
    }
}

}  // namespace

namespace {

// The i-th value of the right side as a parameter that remembers which bound value it
// is, so that a kept statement can be given the next values (see Origin).
Frag value_param(const Right& right, std::size_t i, bool glob = false) {
    Frag f = param(glob ? Param(glob_pattern(std::get<std::string>(right.values[i]))) : right.values[i]);
    if (i < right.slots.size()) f.origins.back() = Origin{right.slots[i], glob};
    return f;
}

Frag value_list(const Right& right) {
    std::vector<Frag> parts;
    for (std::size_t i = 0; i < right.values.size(); ++i) parts.push_back(value_param(right, i));
    return join(parts, ", ");
}

// The column against the bound values of an equality, range, pattern or IN comparison.
Frag value_test(const std::string& column, int op, const Right& right) {
    if (op == POM_enquiry_in || right.values.size() > 1) return column + " IN (" + value_list(right) + ")";
    if (op == POM_enquiry_like) return column + " GLOB " + value_param(right, 0, true);
    const char* compared = op == POM_enquiry_less_than ? " < " : op == POM_enquiry_less_than_or_equal ? " <= " : " = ";
    return column + compared + value_param(right, 0);
}

bool null_or_zero(const Param& p) {
    const auto* n = std::get_if<std::int64_t>(&p);
    return std::holds_alternative<std::nullptr_t>(p) || (n && *n == 0);
}

// "alias.tag IN (SELECT tag FROM value WHERE attr_id = ? AND column op values ...)": the
// objects whose attribute (a list: any element) satisfies the comparison, found through
// the value indexes instead of by visiting every object of the class. It means the same
// as the per-object form for every comparison that no null value satisfies; the tag 0
// that stands for a null tag, and not-equal, keep the per-object form.
// How selective a comparison is likely to be: texts name things, tags point at them,
// numbers are often codes or stages that many objects share.
int selectivity(AttrKind kind, int op, std::size_t values) {
    if (op != POM_enquiry_equal || values != 1) return op == POM_enquiry_in ? 1 : 0;
    if (kind == AttrKind::kString) return 3;
    return is_tag(kind) ? 2 : 1;
}

// The rows of a fresh value variable holding the attribute of `object` (a scalar: its
// value at position 0) with a non-null value that `test` accepts; `test` is given the
// variable's name with its dot.
Frag joined_value(Names& names, const std::string& object, int attr_id, bool list,
                  const std::function<Frag(const std::string&)>& test) {
    const std::string v = names.fresh("d");
    names.joined.push_back(Names::Joined{v, list});
    return Frag("(" + v + ".tag = " + object + ".tag AND " + v + ".attr_id = ") +
           param(static_cast<std::int64_t>(attr_id)) + " AND " + test(v + ".") +
           (list ? "" : " AND " + v + ".seq = 0") + " AND " + v + ".is_null = 0)";
}

bool indexed_comparison(Names& names, const Operand& left, int op, const Right& right, Frag* out) {
    if (left.object.empty() || left.attr_id == 0 || right.shape != Right::Shape::kValues) return false;
    switch (op) {
        case POM_enquiry_equal:
        case POM_enquiry_less_than:
        case POM_enquiry_less_than_or_equal:
        case POM_enquiry_like:
        case POM_enquiry_in: break;
        default: return false;
    }
    if (is_tag(left.attr_kind) && std::any_of(right.values.begin(), right.values.end(), null_or_zero)) return false;
    const bool list = left.shape == Operand::Shape::kList;
    const int term = names.terms[left.object]++;
    if (names.planning) {
        const int rank = selectivity(left.attr_kind, op, right.values.size());
        auto best = names.best.find(left.object);
        if (best == names.best.end() || rank > best->second.first) names.best[left.object] = {rank, term};
    }
    auto driver = names.driver.find(left.object);
    const bool drives = names.planning || names.everyTermDrives || (driver != names.driver.end() && driver->second == term);
    names.lastIndexed = drives;
    if (drives && names.joinValues) {
        *out = joined_value(names, left.object, left.attr_id, list, [&](const std::string& column) {
            return value_test(column + value_column(left.attr_kind), op, right);
        });
        return true;
    }
    const Frag condition = Frag(" AND attr_id = ") + param(static_cast<std::int64_t>(left.attr_id)) + " AND " +
                           value_test(value_column(left.attr_kind), op, right) + (list ? "" : " AND seq = 0") +
                           " AND is_null = 0)";
    if (drives) {
        *out = Frag(left.object + ".tag IN (SELECT tag FROM value WHERE 1") + condition;
    } else {
        // Probes the object found by another term: a lookup by its tag in the primary key.
        *out = Frag("EXISTS (SELECT 1 FROM value WHERE tag = " + left.object + ".tag") + condition;
    }
    return true;
}

// A value row's column against bound values, as a plain comparison on the column with the
// null flag: the form the value indexes answer. A null element reads as the tag 0 for a
// tag, and as no value otherwise, which no comparison but one with the tag 0 matches.
bool row_comparison(Names& names, const Operand& left, int op, const Right& right, Frag* out) {
    if (left.column.empty() || right.shape != Right::Shape::kValues) return false;
    const bool tag = is_tag(left.attr_kind);
    switch (op) {
        case POM_enquiry_equal:
        case POM_enquiry_in: break;
        case POM_enquiry_less_than:
        case POM_enquiry_less_than_or_equal:
        case POM_enquiry_like:
            if (tag) return false;  // the tag 0 of a null element is less than any other
            break;
        default: return false;
    }
    const Frag test = value_test(left.column, op, right);
    if (tag && std::any_of(right.values.begin(), right.values.end(), null_or_zero)) {
        *out = Frag("(" + left.null_flag + " = 1 OR ") + test + ")";
        return true;
    }
    *out = Frag("(") + test + " AND " + left.null_flag + " = 0)";
    if (!left.row_owner.empty()) names.indexed.insert(left.row_owner);
    return true;
}

// An attribute holding an object's tag (a join with "puid"): the holders are found from
// the tag through the value index, whichever of the two SQLite visits first. The tag is
// never null nor 0, so a null element, which reads as 0, never matches.
bool join_on_tag(Names& names, const Operand& left, int op, const Right& right, Frag* out) {
    if (op != POM_enquiry_equal || right.shape != Right::Shape::kOperand) return false;
    const Operand* holder = &left;
    const Operand* held = &right.operand;
    if (!held->is_tag_of_object) std::swap(holder, held);
    if (!held->is_tag_of_object || holder->object.empty() || holder->attr_id == 0 || !is_tag(holder->attr_kind))
        return false;
    const bool list = holder->shape == Operand::Shape::kList;
    if (names.joinValues) {
        *out = joined_value(names, holder->object, holder->attr_id, list,
                            [&](const std::string& column) { return column + "tval = " + held->expr; });
    } else {
        *out = Frag(holder->object + ".tag IN (SELECT tag FROM value WHERE attr_id = ") +
               param(static_cast<std::int64_t>(holder->attr_id)) + " AND tval = " + held->expr +
               (list ? "" : " AND seq = 0") + " AND is_null = 0)";
    }
    // The holder is found from the other side when that side is found through an index.
    const std::string from = held->object.empty() ? held->expr.sql.substr(0, held->expr.sql.find('.')) : held->object;
    names.joinedFrom.emplace(holder->object, from);
    return true;
}

// An attribute (a list: any element) holding one of the tags a query finds: the holders
// are found through the value index from what the query finds.
bool tag_in_query(Names& names, const Operand& left, int op, const Right& right, Frag* out) {
    if (op != POM_enquiry_in || right.shape != Right::Shape::kQuery) return false;
    if (left.object.empty() || left.attr_id == 0 || !is_tag(left.attr_kind)) return false;
    const bool list = left.shape == Operand::Shape::kList;
    if (names.joinValues) {
        *out = joined_value(names, left.object, left.attr_id, list,
                            [&](const std::string& column) { return column + "tval IN (" + right.query + ")"; });
    } else {
        *out = Frag(left.object + ".tag IN (SELECT tag FROM value WHERE attr_id = ") +
               param(static_cast<std::int64_t>(left.attr_id)) + " AND tval IN (" + right.query + ")" +
               (list ? "" : " AND seq = 0") + " AND is_null = 0)";
    }
    if (right.query_driven) {
        names.indexed.insert(left.object);
        names.lastIndexed = true;
    }
    return true;
}

}  // namespace

int compare(Names& names, const Operand& left, int op, const Right& right, Frag* out) {
    if (const int code = check(left, op, right)) return code;
    names.lastIndexed = false;
    if (indexed_comparison(names, left, op, right, out)) {
        if (names.lastIndexed) names.indexed.insert(left.object);
        return 0;
    }
    if (row_comparison(names, left, op, right, out) || join_on_tag(names, left, op, right, out) ||
        tag_in_query(names, left, op, right, out))
        return 0;
    if (op == POM_enquiry_is_null || op == POM_enquiry_is_not_null) {
        // Object tags and positions are never null.
        const Frag holds = left.not_null.empty() ? Frag("1") : Frag("(") + left.not_null + ")";
        *out = op == POM_enquiry_is_not_null ? holds : Frag("NOT ") + holds;
        return 0;
    }
    if (op == POM_enquiry_length_greater_than) {
        *out = left.count + " > " + value_param(right, 0);
        return 0;
    }
    *out = over_elements(names, left, [&](const Frag& x) {
        switch (right.shape) {
            case Right::Shape::kOperand:
                return over_elements(names, right.operand,
                                     [&](const Frag& y) { return comparison(x, op, y); });
            case Right::Shape::kQuery: return comparison(x, op, right.query);
            case Right::Shape::kValues: break;
        }
        if (op == POM_enquiry_in) return comparison(x, op, value_list(right));
        if (op == POM_enquiry_like) return comparison(x, op, value_param(right, 0, true));
        return comparison(x, op, value_param(right, 0));
    });
    return 0;
}

// ---- query plans ----

namespace {

struct PlanRecording {
    bool on = false;
    std::vector<platform::control::EnquiryPlan> plans;
};

PlanRecording& plan_recording() {
    static PlanRecording r;
    return r;
}

void record_plan(const Frag& query) {
    platform::control::EnquiryPlan plan;
    plan.sql = query.sql;
    Stmt st(connection(), "EXPLAIN QUERY PLAN " + query.sql);
    if (bind_all(st, query)) {
        while (st.step() == SQLITE_ROW) plan.steps.push_back(st.text(3));
    }
    plan.readsAll = reads_all(plan.steps);
    plan_recording().plans.push_back(std::move(plan));
}

}  // namespace

void record_plans(bool on) {
    plan_recording().on = on;
    if (on) plan_recording().plans.clear();
}

const std::vector<platform::control::EnquiryPlan>& recorded_plans() { return plan_recording().plans; }

bool reads_all(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        // A scan visits every row of its table or index; the class index of the objects
        // visits every object of the class, unless the tag is known too.
        if (step.rfind("SCAN ", 0) == 0 && step != "SCAN CONSTANT ROW") return true;
        if (step.find("INDEX object_class") != std::string::npos && step.find("rowid=") == std::string::npos)
            return true;
    }
    return false;
}

// ---- running and packing ----

int run(const Frag& query, const std::vector<CellKind>& kinds, std::vector<Row>* rows) {
    if (!connection()) return codes::kStoreFailure;
    if (plan_recording().on) record_plan(query);
    Stmt st(connection(), query.sql);
    if (!bind_all(st, query)) return codes::kStoreFailure;
    std::vector<Row> out;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Row row(kinds.size());
        for (std::size_t c = 0; c < kinds.size(); ++c) {
            Cell& cell = row[c];
            const int at = static_cast<int>(c);
            cell.kind = kinds[c];
            cell.null = sqlite3_column_type(st.get(), at) == SQLITE_NULL;
            if (cell.null) continue;
            if (cell.kind == CellKind::kString) {
                const auto* text = sqlite3_column_text(st.get(), at);
                cell.text = text ? reinterpret_cast<const char*>(text) : "";
            } else {
                cell.number = sqlite3_column_int64(st.get(), at);
            }
        }
        out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return codes::kStoreFailure;
    *rows = std::move(out);
    return 0;
}

void keep_distinct(std::vector<Row>* rows) {
    std::vector<Row> kept;
    for (auto& row : *rows) {
        if (std::find(kept.begin(), kept.end(), row) == kept.end()) kept.push_back(std::move(row));
    }
    *rows = std::move(kept);
}

namespace {

// Every fixed-size cell gets one slot, large and aligned enough for any of them.
constexpr std::size_t kSlot = 8;
static_assert(sizeof(date_s) <= kSlot && sizeof(tag_t) <= kSlot && sizeof(int) <= kSlot);
static_assert(alignof(date_s) <= kSlot && alignof(tag_t) <= kSlot && alignof(int) <= kSlot);

}  // namespace

int pack(const std::vector<Row>& rows, std::size_t cols, void**** report) {
    if (rows.empty()) {
        *report = nullptr;
        return 0;
    }
    const std::size_t n_rows = rows.size();
    const std::size_t n_cells = n_rows * cols;
    std::size_t text_bytes = 0;
    for (const auto& row : rows) {
        for (const auto& cell : row) {
            if (cell.kind == CellKind::kString && !cell.null) text_bytes += cell.text.size() + 1;
        }
    }
    const std::size_t row_bytes = n_rows * sizeof(void**);
    const std::size_t pointer_bytes = n_cells * sizeof(void*);
    const std::size_t slots_at = (row_bytes + pointer_bytes + kSlot - 1) / kSlot * kSlot;
    const std::size_t texts_at = slots_at + n_cells * kSlot;
    auto* block = static_cast<unsigned char*>(SM_alloc(texts_at + text_bytes));
    if (!block) return codes::kNoMemory;

    auto** row_ptrs = reinterpret_cast<void***>(block);
    auto** cell_ptrs = reinterpret_cast<void**>(block + row_bytes);
    unsigned char* slots = block + slots_at;
    char* texts = reinterpret_cast<char*>(block + texts_at);
    for (std::size_t r = 0; r < n_rows; ++r) {
        row_ptrs[r] = cell_ptrs + r * cols;
        for (std::size_t c = 0; c < cols; ++c) {
            const Cell& cell = rows[r][c];
            void* slot = slots + (r * cols + c) * kSlot;
            void*& ptr = cell_ptrs[r * cols + c];
            switch (cell.kind) {
                case CellKind::kTag: ptr = new (slot) tag_t(static_cast<tag_t>(cell.number)); break;
                case CellKind::kInt: ptr = new (slot) int(static_cast<int>(cell.number)); break;
                case CellKind::kLogical: ptr = new (slot) bool(cell.number != 0); break;
                case CellKind::kDate:
                    ptr = new (slot) date_s(cell.null ? date_s{} : decode_date(cell.number));
                    break;
                case CellKind::kString:
                    if (cell.null) {
                        ptr = nullptr;
                        break;
                    }
                    std::memcpy(texts, cell.text.c_str(), cell.text.size() + 1);
                    ptr = texts;
                    texts += cell.text.size() + 1;
                    break;
            }
        }
    }
    *report = row_ptrs;
    return 0;
}

}  // namespace platform::store::enquiry
