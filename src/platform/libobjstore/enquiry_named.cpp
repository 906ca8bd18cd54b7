// The named enquiry family: definitions kept under a text name, and the session cache
// of kept enquiries.

#include "platform/libobjstore/enquiry.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libobjstore/catalogue.h"
#include "platform/libobjstore/enquiry_sql.h"
#include "platform/libobjstore/world.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libsysbase/faults.h"

namespace platform::store::enquiry {
namespace {

struct Column {
    std::string range;  // class name or alias
    std::string attr;
};

struct Value {
    CellKind kind = CellKind::kTag;
    std::vector<Param> values;
    friend bool operator==(const Value&, const Value&) = default;
};

// One element of a value bound to the enquiry (`enquiry` empty) or to one of its
// sub-enquiries.
struct ValueRef {
    std::string enquiry;
    std::string value;
    std::size_t element = 0;
};

struct Expr {
    enum class Kind { kAttr, kTag, kLogical, kJoin };
    Kind kind = Kind::kAttr;
    int op = 0;
    std::string range, attr;    // left side of kAttr, kTag, kJoin
    std::string value_name;     // kAttr: a value or a sub-enquiry
    tag_t tag = 0;              // kTag
    std::string left, right;    // kLogical: expression names
    std::string range2, attr2;  // kJoin: right side
};

struct Alias {
    std::string cls;
    std::string attr;
};

struct Order {
    std::string range, attr;
    bool descending = false;
};

struct Definition {
    std::string parent;  // set for a sub-enquiry
    bool distinct = false;
    bool executed = false;
    std::vector<Column> select;
    std::map<std::string, Value, std::less<>> values;
    std::map<std::string, Expr> exprs;
    std::map<std::string, Alias> aliases;
    std::vector<std::string> subs;
    std::string where;
    std::vector<Order> orders;
    // The rows a statement gave in the transaction open now, per values, given again while
    // the transaction has rolled nothing back, made or deleted no object of the classes
    // the statement reads and written no values of the attributes it reads: nobody else
    // can commit before it ends.
    struct Answer {
        std::vector<Param> params;  // the statement's parameters when it ran
        std::uint64_t written = 0;  // content_stamp of the classes and attributes read
        std::vector<Row> rows;
    };
    struct Answers {
        const void* session = nullptr;
        std::uint64_t txn = 0, rollbacks = 0, schema = 0;
        std::vector<Answer> kept;
    };
    // The statements the definition compiled to, one per shape of the values bound to it
    // and to its sub-enquiries (shape_key), kept while neither the definition (its
    // sub-enquiries included) nor the schema changes: an enquiry asked in turn for many
    // tasks compiles once, and each execution puts the values bound now in its parameters.
    struct Compiled {
        bool valid = false;
        std::uint64_t schema = 0;
        Frag query;
        std::vector<ValueRef> refs;  // the bound values the Origin slots of the query name
        std::vector<CellKind> kinds;
        std::vector<int> classes;  // whose objects the statement reads
        std::vector<int> attrs;    // whose values it reads
        Answers answers;
    };
    std::map<std::string, Compiled, std::less<>> statements;
};

// Looked up by the caller's text as it is: no name is copied to be found.
std::map<std::string, std::unique_ptr<Definition>, std::less<>>& definitions() {
    static std::map<std::string, std::unique_ptr<Definition>, std::less<>> table;
    return table;
}

// The session cache: the registered flags, the enquiries tied to them, and the state
// that ties the next registration or creation together.
struct SessionCache {
    std::vector<bool*> flags;
    std::set<std::string> cached;
    std::string last_created;
    bool pending = false;  // a registration waits for the next creation
};

SessionCache& session() {
    static SessionCache cache;
    return cache;
}

bool is_pseudo(const std::string& attr) { return attr == "puid" || attr == "pseq" || attr == "pval"; }

bool valid_name(const char* name) { return name && *name; }

Definition* find(const char* name) {
    if (!valid_name(name)) return nullptr;
    auto it = definitions().find(std::string_view(name));
    return it == definitions().end() ? nullptr : it->second.get();
}

// A definition changes: its statement and those of the enquiries it is a part of are
// compiled again.
void changed(Definition* def) {
    for (int depth = 0; def != nullptr && depth < 64; ++depth) {
        def->statements.clear();
        def = def->parent.empty() ? nullptr : find(def->parent.c_str());
    }
}

void erase_definition(const std::string& name) {
    auto it = definitions().find(name);
    if (it == definitions().end()) return;
    const std::vector<std::string> subs = it->second->subs;
    const std::string parent = it->second->parent;
    definitions().erase(it);
    session().cached.erase(name);
    changed(find(parent.c_str()));
    if (Definition* owner = find(parent.c_str())) {
        owner->subs.erase(std::remove(owner->subs.begin(), owner->subs.end(), name), owner->subs.end());
    }
    for (const auto& sub : subs) erase_definition(sub);
}

// Finds the definition or gives the code to store.
int find_defined(const char* name, Definition** def) {
    if (!valid_name(name)) return codes::kBadArgument;
    *def = find(name);
    return *def ? 0 : codes::kUnknownEnquiry;
}

// The same for a call that may change the definition.
int lookup(const char* name, Definition** def) {
    const int code = find_defined(name, def);
    if (code == 0) changed(*def);
    return code;
}

// Checks that `range` names an alias of the definition or a class, and `attr` one of
// its columns.
int check_column(const Definition& def, const char* range, const char* attr) {
    if (!valid_name(range) || !valid_name(attr)) return codes::kBadArgument;
    auto alias = def.aliases.find(range);
    if (alias != def.aliases.end()) return is_pseudo(attr) ? 0 : codes::kUndefinedAttr;
    Schema schema;
    if (const int code = schema.load()) return code;
    const int cls = schema.class_by_name(range);
    if (cls == 0) return codes::kUndefinedClass;
    if (std::string(attr) == "puid" || schema.attr_of(cls, attr)) return 0;
    return codes::kUndefinedAttr;
}

bool known_comparison(int op) {
    switch (op) {
        case POM_enquiry_equal:
        case POM_enquiry_less_than:
        case POM_enquiry_less_than_or_equal:
        case POM_enquiry_not_equal:
        case POM_enquiry_is_null:
        case POM_enquiry_is_not_null:
        case POM_enquiry_like:
        case POM_enquiry_in:
        case POM_enquiry_length_greater_than: return true;
        default: return false;
    }
}

Param text_param(const char* text) { return text ? Param(std::string(text)) : Param(nullptr); }
Param int_param(int value) { return static_cast<std::int64_t>(value); }

// Whether a parameter already holds the caller's value, compared where it lies.
bool holds(const Param& p, const char* text) {
    const auto* held = std::get_if<std::string>(&p);
    return text ? held && *held == text : std::holds_alternative<std::nullptr_t>(p);
}
bool holds(const Param& p, tag_t tag) { return p == tag_param(tag); }
bool holds(const Param& p, int value) { return p == int_param(value); }
bool holds(const Param& p, const date_s& date) { return p == date_param(date); }

// A caller binds its values again before each execution, mostly the ones bound before:
// those are found equal where they lie, without building the new ones.
template <typename T, typename F>
int set_typed_value(const char* name, const char* value_name, int n, const T* values, CellKind kind,
                    F to_param) {
    if (n > 0 && !values) return stored(codes::kBadArgument);
    Definition* def = nullptr;
    if (const int code = find_defined(name, &def)) return stored(code);
    if (!valid_name(value_name) || n < 0) return stored(codes::kBadArgument);
    auto it = def->values.find(std::string_view(value_name));
    // The shape of the values is part of the key of a compiled statement (shape_key) and
    // the values are its parameters: binding others changes no definition.
    if (it != def->values.end() && it->second.kind == kind &&
        it->second.values.size() == static_cast<std::size_t>(n) &&
        std::equal(values, values + n, it->second.values.begin(),
                   [](const T& v, const Param& p) { return holds(p, v); }))
        return 0;
    Value value{kind, {}};
    for (int i = 0; i < n; ++i) value.values.push_back(to_param(values[i]));
    if (it != def->values.end()) it->second = std::move(value);
    else def->values.emplace(value_name, std::move(value));
    return 0;
}

// ---- compiling a definition into one statement ----

class Compiler {
public:
    // `name` is the enquiry's own name for a sub-enquiry, empty for the one executed; the
    // bound values the statement draws on are added to `refs`.
    Compiler(const Schema& schema, Names& names, std::vector<ValueRef>& refs, std::string name = {})
        : schema_(schema), names_(names), refs_(refs), name_(std::move(name)) {}

    // The full query, or with `first_only` the query of the first column alone for use
    // inside "IN (...)".
    int compile(const Definition& def, bool first_only, Frag* query, std::vector<CellKind>* kinds);
    // After compile: every object variable is found through an index.
    bool driven() const {
        for (const Range& r : ranges_)
            if (!r.alias && !names_.driven(r.sql)) return false;
        return true;
    }

private:
    struct Range {
        bool alias = false;
        int class_id = 0;
        std::string sql;
        std::string name;              // alias name; empty for a class or a selected list
        int owner = -1;                // alias: index of its class range
        const AttrInfo* attr = nullptr;  // alias: the list attribute
    };

    int class_range(int class_id);
    int alias_range(int owner, const AttrInfo* attr, const std::string& name);
    int resolve(const Definition& def, const std::string& name, int* index);
    int operand(const Definition& def, const std::string& range, const std::string& attr, Operand* out);
    int select_column(const Definition& def, const Column& col, Frag* expr, CellKind* kind);
    int order_term(const Definition& def, const Order& order, Frag* term);
    int right_side(const Definition& def, const Expr& e, Right* right);
    int predicate(const Definition& def, const std::string& expr, int depth, Frag* out);

    const Schema& schema_;
    Names& names_;
    std::vector<ValueRef>& refs_;
    std::string name_;
    std::vector<Range> ranges_;
};

constexpr int kMaxDepth = 64;  // a deeper expression tree is a cycle

int Compiler::class_range(int class_id) {
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        if (!ranges_[i].alias && ranges_[i].class_id == class_id) return static_cast<int>(i);
    }
    Range r;
    r.class_id = class_id;
    r.sql = names_.fresh("r");
    ranges_.push_back(r);
    return static_cast<int>(ranges_.size()) - 1;
}

int Compiler::alias_range(int owner, const AttrInfo* attr, const std::string& name) {
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const Range& r = ranges_[i];
        if (r.alias && r.owner == owner && r.attr == attr && r.name == name) return static_cast<int>(i);
    }
    Range r;
    r.alias = true;
    r.class_id = ranges_[owner].class_id;
    r.sql = names_.fresh("a");
    r.name = name;
    r.owner = owner;
    r.attr = attr;
    ranges_.push_back(r);
    return static_cast<int>(ranges_.size()) - 1;
}

int Compiler::resolve(const Definition& def, const std::string& name, int* index) {
    auto alias = def.aliases.find(name);
    if (alias != def.aliases.end()) {
        const int cls = schema_.class_by_name(alias->second.cls);
        if (cls == 0) return codes::kUndefinedClass;
        const AttrInfo* attr = schema_.attr_of(cls, alias->second.attr);
        if (!attr) return codes::kUndefinedAttr;
        // The alias belongs to this enquiry's instance of its class, which ties two
        // aliases of one class (and the class's own conditions) to the same object.
        *index = alias_range(class_range(cls), attr, name);
        return 0;
    }
    const int cls = schema_.class_by_name(name);
    if (cls == 0) return codes::kUndefinedClass;
    *index = class_range(cls);
    return 0;
}

int Compiler::operand(const Definition& def, const std::string& range, const std::string& attr,
                      Operand* out) {
    int index = 0;
    if (const int code = resolve(def, range, &index)) return code;
    const Range& r = ranges_[index];
    if (r.alias) {
        if (attr == "puid") *out = alias_tag(r.sql);
        else if (attr == "pseq") *out = alias_seq(r.sql);
        else if (attr == "pval") *out = alias_value(r.sql, *r.attr, ranges_[r.owner].sql);
        else return codes::kUndefinedAttr;
        return 0;
    }
    if (attr == "puid") {
        *out = object_tag(r.sql);
        return 0;
    }
    const AttrInfo* info = schema_.attr_of(r.class_id, attr);
    if (!info) return codes::kUndefinedAttr;
    *out = attribute(r.sql, *info);
    return 0;
}

int Compiler::select_column(const Definition& def, const Column& col, Frag* expr, CellKind* kind) {
    int index = 0;
    if (const int code = resolve(def, col.range, &index)) return code;
    if (!ranges_[index].alias && col.attr != "puid") {
        const AttrInfo* info = schema_.attr_of(ranges_[index].class_id, col.attr);
        if (!info) return codes::kUndefinedAttr;
        if (info->is_list) {
            // A selected list gives one row per element, as an anonymous alias would.
            const Range& a = ranges_[alias_range(index, info, "")];
            *expr = alias_value(a.sql, *info).expr;
            *kind = cell_kind(info->kind);
            return 0;
        }
        *expr = scalar_value(ranges_[index].sql, *info);
        *kind = cell_kind(info->kind);
        return 0;
    }
    Operand o;
    if (const int code = operand(def, col.range, col.attr, &o)) return code;
    *expr = o.expr;
    *kind = o.kind;
    return 0;
}

int Compiler::order_term(const Definition& def, const Order& order, Frag* term) {
    int index = 0;
    if (const int code = resolve(def, order.range, &index)) return code;
    Frag value;
    if (!ranges_[index].alias && order.attr != "puid") {
        const AttrInfo* info = schema_.attr_of(ranges_[index].class_id, order.attr);
        if (!info) return codes::kUndefinedAttr;
        value = scalar_value(ranges_[index].sql, *info);  // a list orders by its first element
    } else {
        Operand o;
        if (const int code = operand(def, order.range, order.attr, &o)) return code;
        value = o.expr;
    }
    *term = value + (order.descending ? " DESC" : " ASC");
    return 0;
}

int Compiler::right_side(const Definition& def, const Expr& e, Right* right) {
    if (e.kind == Expr::Kind::kTag) {
        right->shape = Right::Shape::kValues;
        right->kind = CellKind::kTag;
        right->values = {tag_param(e.tag)};
        return 0;
    }
    if (e.kind == Expr::Kind::kJoin) {
        right->shape = Right::Shape::kOperand;
        return operand(def, e.range2, e.attr2, &right->operand);
    }
    if (e.op == POM_enquiry_is_null || e.op == POM_enquiry_is_not_null) return 0;
    auto value = def.values.find(e.value_name);
    if (value != def.values.end()) {
        right->shape = Right::Shape::kValues;
        right->kind = value->second.kind;
        right->values = value->second.values;
        for (std::size_t i = 0; i < right->values.size(); ++i) {
            right->slots.push_back(static_cast<int>(refs_.size()));
            refs_.push_back(ValueRef{name_, e.value_name, i});
        }
        return 0;
    }
    const bool is_sub = std::find(def.subs.begin(), def.subs.end(), e.value_name) != def.subs.end();
    const Definition* sub = is_sub ? find(e.value_name.c_str()) : nullptr;
    if (!sub || e.op != POM_enquiry_in) return codes::kMalformedEnquiry;
    Compiler inner(schema_, names_, refs_, e.value_name);
    std::vector<CellKind> kinds;
    right->shape = Right::Shape::kQuery;
    if (const int code = inner.compile(*sub, true, &right->query, &kinds)) return code;
    right->kind = kinds.front();
    right->query_driven = inner.driven();
    return 0;
}

int Compiler::predicate(const Definition& def, const std::string& name, int depth, Frag* out) {
    if (depth > kMaxDepth) return codes::kMalformedEnquiry;
    auto it = def.exprs.find(name);
    if (it == def.exprs.end()) return codes::kMalformedEnquiry;
    const Expr& e = it->second;
    if (e.kind == Expr::Kind::kLogical) {
        Frag left, right;
        if (const int code = predicate(def, e.left, depth + 1, &left)) return code;
        if (const int code = predicate(def, e.right, depth + 1, &right)) return code;
        *out = Frag("(") + left + " AND " + right + ")";
        return 0;
    }
    Operand left;
    if (const int code = operand(def, e.range, e.attr, &left)) return code;
    Right right;
    if (const int code = right_side(def, e, &right)) return code;
    return compare(names_, left, e.op, right, out);
}

int Compiler::compile(const Definition& def, bool first_only, Frag* query, std::vector<CellKind>* kinds) {
    if (def.select.empty()) return codes::kMalformedEnquiry;
    // The where clause is a conjunction: its comparisons may join value rows (Names). Those
    // joined from here on are this statement's; a sub-enquiry's take theirs before.
    names_.joinValues = true;
    const std::size_t joinedAt = names_.joined.size();
    // Columns first, so that the first selected class leads the creation order.
    std::vector<Frag> columns;
    const std::size_t wanted = first_only ? 1 : def.select.size();
    for (std::size_t i = 0; i < wanted; ++i) {
        Frag expr;
        CellKind kind = CellKind::kTag;
        if (const int code = select_column(def, def.select[i], &expr, &kind)) return code;
        columns.push_back(expr);
        kinds->push_back(kind);
    }
    Frag where("1");
    if (!def.where.empty()) {
        if (const int code = predicate(def, def.where, 0, &where)) return code;
    }
    std::vector<Frag> order_terms;
    if (!first_only) {
        for (const auto& order : def.orders) {
            Frag term;
            if (const int code = order_term(def, order, &term)) return code;
            order_terms.push_back(term);
        }
    }

    std::vector<Frag> from;
    std::vector<Frag> conditions;
    // What tells one row of the answer from another: the object of each class and the
    // element of each alias.
    std::vector<Frag> rows_of;
    for (const Range& r : ranges_) {
        if (!r.alias) {
            from.push_back("object " + r.sql);
            conditions.push_back(class_restriction(schema_, r.sql, r.class_id, names_.driven(r.sql)));
            rows_of.push_back(r.sql + ".tag");
            continue;
        }
        from.push_back("value " + r.sql);
        conditions.push_back(Frag(r.sql + ".tag = " + ranges_[r.owner].sql + ".tag AND " + r.sql +
                                  ".attr_id = ") +
                             param(static_cast<std::int64_t>(r.attr->id)));
        rows_of.push_back(r.sql + ".seq");
    }
    bool several = false;
    for (std::size_t i = joinedAt; i < names_.joined.size(); ++i) {
        from.push_back("value " + names_.joined[i].alias);
        several = several || names_.joined[i].several;
    }
    names_.joined.resize(joinedAt);
    conditions.push_back(where);
    *query = Frag("SELECT ") + join(columns, ", ") + " FROM " + join(from, ", ") + " WHERE " +
             join(conditions, " AND ");
    if (first_only) return 0;  // a set to look in: a row found twice is found
    // A list whose elements match more than once gives its object once, as "IN" would:
    // distinct rows are kept once anyway (keep_distinct), other answers are grouped.
    if (several && !def.distinct) *query += Frag(" GROUP BY ") + join(rows_of, ", ");
    order_terms.insert(order_terms.end(), rows_of.begin(), rows_of.end());
    *query += Frag(" ORDER BY ") + join(order_terms, ", ");
    return 0;
}

int compile(const Definition& def, Definition::Compiled* compiled) {
    Schema schema;
    if (const int code = schema.load()) return code;
    Names names;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && names.planIsTrivial()) break;
        if (pass == 1) names.finishPlanning();
        compiled->refs.clear();
        Compiler compiler(schema, names, compiled->refs);
        compiled->query = Frag();
        compiled->kinds.clear();
        if (const int code = compiler.compile(def, false, &compiled->query, &compiled->kinds)) return code;
    }
    compiled->classes.assign(schema.classes_seen().begin(), schema.classes_seen().end());
    compiled->attrs = schema.attrs_seen();
    return 0;
}

// The shape of the values bound to the definition and to its sub-enquiries, as the key
// of the statement they compile to: per value its kind and number of elements, and per
// element whether it is null, 0, another number or a text. The statement depends on no
// more than that; the values themselves are its parameters.
void shape_key(const Definition& def, std::string* key, int depth) {
    for (const auto& [name, value] : def.values) {
        *key += name;
        *key += '=';
        *key += std::to_string(static_cast<int>(value.kind));
        key->push_back(':');
        for (const Param& p : value.values) {
            const auto* n = std::get_if<std::int64_t>(&p);
            key->push_back(n ? (*n == 0 ? '0' : 'i') : std::holds_alternative<std::string>(p) ? 's' : 'n');
        }
        key->push_back('\x1e');
    }
    if (depth >= 64) return;
    for (const std::string& name : def.subs) {
        if (const Definition* sub = find(name.c_str())) {
            *key += '{' + name + ':';
            shape_key(*sub, key, depth + 1);
            *key += '}';
        }
    }
}

// Puts the values bound now into the parameters of a statement compiled for their shape;
// false if one it names is no longer bound.
bool bind_current_values(const Definition& def, Definition::Compiled* compiled) {
    Frag& query = compiled->query;
    for (std::size_t i = 0; i < query.origins.size(); ++i) {
        const Origin origin = query.origins[i];
        if (origin.slot < 0) continue;
        const ValueRef& ref = compiled->refs.at(static_cast<std::size_t>(origin.slot));
        const Definition* owner = ref.enquiry.empty() ? &def : find(ref.enquiry.c_str());
        if (owner == nullptr) return false;
        auto value = owner->values.find(ref.value);
        if (value == owner->values.end() || ref.element >= value->second.values.size()) return false;
        const Param& p = value->second.values[ref.element];
        if (!origin.glob) query.params[i] = p;
        else if (const auto* text = std::get_if<std::string>(&p)) query.params[i] = glob_pattern(*text);
        else return false;
    }
    return true;
}

// The answers kept for this transaction; null outside one. Answers of an earlier
// transaction, or from before a rollback, are dropped.
Definition::Answers* answers_now(Definition::Compiled& compiled) {
    // A statement is asked for a long run of values in one transaction only by a caller
    // walking many objects: it starts again rather than grow.
    constexpr std::size_t kKept = 64;
    const TransactionPoint point = transaction_point();
    if (point.session == nullptr) return nullptr;
    Definition::Answers& answers = compiled.answers;
    const std::uint64_t schema = catalogue_generation();
    if (answers.session != point.session || answers.txn != point.txn || answers.rollbacks != point.rollbacks ||
        answers.schema != schema || answers.kept.size() >= kKept) {
        answers.kept.clear();
        answers.session = point.session;
        answers.txn = point.txn;
        answers.rollbacks = point.rollbacks;
        answers.schema = schema;
    }
    return &answers;
}

// Runs the definition, or finds the rows it gave for the same values earlier in the
// transaction. *rows points at rows kept by the definition (or at `fresh`) until its
// next execution.
int execute(Definition& def, std::vector<Row>* fresh, const std::vector<Row>** rows, std::size_t* cols) {
    // Shapes are few per definition: one given lists of ever other lengths starts again
    // rather than grow.
    constexpr std::size_t kStatementsKept = 64;
    // The key is built in the same room at every execution.
    static std::string shape;
    shape.clear();
    shape_key(def, &shape, 0);
    auto found = def.statements.find(shape);
    if (found == def.statements.end()) {
        if (def.statements.size() >= kStatementsKept) def.statements.clear();
        found = def.statements.emplace(shape, Definition::Compiled{}).first;
    }
    Definition::Compiled& compiled = found->second;
    const std::uint64_t schema = catalogue_generation();
    if (!compiled.valid || compiled.schema != schema || !bind_current_values(def, &compiled)) {
        compiled = Definition::Compiled{};
        if (const int code = compile(def, &compiled)) return code;
        compiled.valid = true;
        compiled.schema = schema;
    }
    // Changes that await their save are written first, so that the answer sees them: those
    // of the classes the statement reads.
    if (object_layer().beforeRead)
        if (const int code = object_layer().beforeRead(&compiled.classes)) return code;
    *cols = compiled.kinds.size();
    Definition::Answers* answers = answers_now(compiled);
    const std::uint64_t written = content_stamp(compiled.classes, compiled.attrs);
    if (answers != nullptr) {
        for (const Definition::Answer& answer : answers->kept) {
            if (answer.written == written && answer.params == compiled.query.params) {
                *rows = &answer.rows;
                return 0;
            }
        }
    }
    if (const int code = run(compiled.query, compiled.kinds, fresh)) return code;
    if (def.distinct) keep_distinct(fresh);
    *rows = fresh;
    if (answers != nullptr) {
        answers->kept.push_back(Definition::Answer{compiled.query.params, written, std::move(*fresh)});
        *rows = &answers->kept.back().rows;
    }
    return 0;
}

}  // namespace
}  // namespace platform::store::enquiry

using namespace platform::store::enquiry;
namespace codes = platform::codes;

int POM_enquiry_create(const char* name) {
    if (!valid_name(name)) return stored(codes::kBadArgument);
    if (int code = 0; platform::faults::take("enquiry_create", &code)) return stored(code);
    // A caller rebuilds after its first-use flag was reset by a rollback while the old
    // definition survived; the new one replaces it whole.
    erase_definition(name);
    definitions()[name] = std::make_unique<Definition>();
    SessionCache& cache = session();
    cache.last_created = name;
    if (cache.pending) {
        cache.cached.insert(name);
        cache.pending = false;
    }
    return 0;
}

int POM_enquiry_delete(const char* name) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    erase_definition(name);
    return 0;
}

int POM_enquiry_add_select_attrs(const char* name, const char* cls, int n, const char* const* attrs) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (n < 0 || (n > 0 && !attrs)) return stored(codes::kBadArgument);
    for (int i = 0; i < n; ++i) {
        if (const int code = check_column(*def, cls, attrs[i])) return stored(code);
    }
    for (int i = 0; i < n; ++i) def->select.push_back(Column{cls, attrs[i]});
    return 0;
}

int POM_enquiry_set_distinct(const char* name, bool distinct) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    def->distinct = distinct;
    return 0;
}

int POM_enquiry_set_string_value(const char* name, const char* value_name, int n,
                                 const char* const* values, int /*flag*/) {
    return set_typed_value(name, value_name, n, values, CellKind::kString, text_param);
}

int POM_enquiry_set_tag_value(const char* name, const char* value_name, int n, const tag_t* values,
                              int /*flag*/) {
    return set_typed_value(name, value_name, n, values, CellKind::kTag, tag_param);
}

int POM_enquiry_set_int_value(const char* name, const char* value_name, int n, const int* values,
                              int /*flag*/) {
    return set_typed_value(name, value_name, n, values, CellKind::kInt, int_param);
}

int POM_enquiry_set_date_value(const char* name, const char* value_name, int n, const date_s* values,
                               int /*flag*/) {
    return set_typed_value(name, value_name, n, values, CellKind::kDate, date_param);
}

int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const char* const* values) {
    return POM_enquiry_set_string_value(name, value_name, n, values, 1);
}

int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const tag_t* values) {
    return POM_enquiry_set_tag_value(name, value_name, n, values, 1);
}

int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const int* values) {
    return POM_enquiry_set_int_value(name, value_name, n, values, 1);
}

int POM_enquiry_bind_value(const char* name, const char* value_name, int n, const date_s* values) {
    return POM_enquiry_set_date_value(name, value_name, n, values, 1);
}

int POM_enquiry_set_attr_expr(const char* name, const char* expr, const char* cls, const char* attr,
                              int op, const char* value_name) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (!valid_name(expr)) return stored(codes::kBadArgument);
    if (!known_comparison(op)) return stored(codes::kMalformedEnquiry);
    const bool needs_value = op != POM_enquiry_is_null && op != POM_enquiry_is_not_null;
    if (needs_value && !valid_name(value_name)) return stored(codes::kBadArgument);
    if (const int code = check_column(*def, cls, attr)) return stored(code);
    Expr e;
    e.kind = Expr::Kind::kAttr;
    e.op = op;
    e.range = cls;
    e.attr = attr;
    e.value_name = needs_value ? value_name : "";
    def->exprs[expr] = e;
    return 0;
}

int POM_enquiry_set_tag_expr(const char* name, const char* expr, const char* cls, const char* attr,
                             int op, tag_t tag) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (!valid_name(expr)) return stored(codes::kBadArgument);
    if (!known_comparison(op)) return stored(codes::kMalformedEnquiry);
    if (const int code = check_column(*def, cls, attr)) return stored(code);
    Expr e;
    e.kind = Expr::Kind::kTag;
    e.op = op;
    e.range = cls;
    e.attr = attr;
    e.tag = tag;
    def->exprs[expr] = e;
    return 0;
}

int POM_enquiry_set_expr(const char* name, const char* expr, const char* left, int op, const char* right) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (!valid_name(expr) || !valid_name(left) || !valid_name(right)) return stored(codes::kBadArgument);
    if (op != POM_enquiry_and) return stored(codes::kMalformedEnquiry);
    Expr e;
    e.kind = Expr::Kind::kLogical;
    e.op = op;
    e.left = left;
    e.right = right;
    def->exprs[expr] = e;
    return 0;
}

int POM_enquiry_set_join_expr(const char* name, const char* expr, const char* cls1, const char* attr1,
                              int op, const char* cls2, const char* attr2) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (!valid_name(expr)) return stored(codes::kBadArgument);
    switch (op) {
        case POM_enquiry_equal:
        case POM_enquiry_less_than:
        case POM_enquiry_less_than_or_equal:
        case POM_enquiry_not_equal: break;
        default: return stored(codes::kMalformedEnquiry);
    }
    if (const int code = check_column(*def, cls1, attr1)) return stored(code);
    if (const int code = check_column(*def, cls2, attr2)) return stored(code);
    Expr e;
    e.kind = Expr::Kind::kJoin;
    e.op = op;
    e.range = cls1;
    e.attr = attr1;
    e.range2 = cls2;
    e.attr2 = attr2;
    def->exprs[expr] = e;
    return 0;
}

int POM_enquiry_set_pseudo_calias(const char* name, const char* cls, const char* list_attr,
                                  const char* alias) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (!valid_name(cls) || !valid_name(list_attr) || !valid_name(alias)) {
        return stored(codes::kBadArgument);
    }
    Schema schema;
    if (const int code = schema.load()) return stored(code);
    const int class_id = schema.class_by_name(cls);
    if (class_id == 0) return stored(codes::kUndefinedClass);
    if (!schema.attr_of(class_id, list_attr)) return stored(codes::kUndefinedAttr);
    def->aliases[alias] = Alias{cls, list_attr};
    return 0;
}

int POM_enquiry_set_sub_enquiry(const char* name, const char* sub_name) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (!valid_name(sub_name)) return stored(codes::kBadArgument);
    if (std::string(sub_name) == name) return stored(codes::kMalformedEnquiry);
    // Walking up from `name` must not meet `sub_name`, or deleting one would delete the other.
    for (const Definition* up = def; up && !up->parent.empty(); up = find(up->parent.c_str())) {
        if (up->parent == sub_name) return stored(codes::kMalformedEnquiry);
    }
    erase_definition(sub_name);
    auto sub = std::make_unique<Definition>();
    sub->parent = name;
    definitions()[sub_name] = std::move(sub);
    def->subs.push_back(sub_name);
    return 0;
}

int POM_enquiry_set_where_expr(const char* name, const char* expr) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (!valid_name(expr)) return stored(codes::kBadArgument);
    def->where = expr;
    return 0;
}

int POM_enquiry_add_order_attr(const char* name, const char* cls, const char* attr, int order) {
    Definition* def = nullptr;
    if (const int code = lookup(name, &def)) return stored(code);
    if (order != POM_enquiry_asc_order && order != POM_enquiry_desc_order) {
        return stored(codes::kMalformedEnquiry);
    }
    if (const int code = check_column(*def, cls, attr)) return stored(code);
    def->orders.push_back(Order{cls, attr, order == POM_enquiry_desc_order});
    return 0;
}

int POM_enquiry_execute(const char* name, int* rows, int* cols, void**** report) {
    if (!rows || !cols || !report) return stored(codes::kBadArgument);
    Definition* def = nullptr;
    if (const int code = find_defined(name, &def)) return stored(code);
    int fault = 0;
    if (platform::faults::take("enquiry_execute", &fault)) return stored(fault);
    std::vector<Row> fresh;
    const std::vector<Row>* found = nullptr;
    std::size_t n_cols = 0;
    if (const int code = execute(*def, &fresh, &found, &n_cols)) return stored(code);
    void*** block = nullptr;
    if (const int code = pack(*found, n_cols, &block)) return stored(code);
    def->executed = true;
    *rows = static_cast<int>(found->size());
    *cols = static_cast<int>(n_cols);
    *report = block;
    return 0;
}

int POM_cache_for_session(bool* flag) {
    if (!flag) return stored(codes::kBadArgument);
    SessionCache& cache = session();
    if (std::find(cache.flags.begin(), cache.flags.end(), flag) == cache.flags.end()) {
        cache.flags.push_back(flag);
    }
    // Callers register either right after building (before the first run) or just
    // before creating; an enquiry that has already run belongs to someone else.
    const Definition* last = find(cache.last_created.c_str());
    if (last && !last->executed && cache.cached.count(cache.last_created) == 0) {
        cache.cached.insert(cache.last_created);
        cache.pending = false;
    } else {
        cache.pending = true;
    }
    return 0;
}

namespace {

// The session's kept enquiries go, and their owners learn it through their flags.
void drop_session_cached() {
    SessionCache& cache = session();
    const std::set<std::string> cached = cache.cached;
    for (const auto& name : cached) erase_definition(name);
    for (bool* flag : cache.flags) *flag = false;
    cache = SessionCache{};
}

// Dropping the session caches is the store's event: at logout, through the control
// API, and when the world changes (its sessions end). Other definitions name classes
// by name and outlive a world change, as the callers' first-use flags do.
[[maybe_unused]] const bool hooked = [] {
    platform::store::on_drop_session_caches(drop_session_cached);
    platform::store::on_world_change(drop_session_cached);
    return true;
}();

}  // namespace
