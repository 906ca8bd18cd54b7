// The id enquiry family: integer handles over class and attribute ids, whose values are
// read through the caller's pointers at every execution.

#include "platform/libobjstore/enquiry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry_sql.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace platform::store::enquiry {
namespace {

// An enquiry is an immutable tree: combining or referring shares the parts, so a
// caller may delete the parts' handles and keep the whole. Classes and attributes are
// kept by name and found again at each execution: ids belong to the open world, while a
// caller keeps its enquiry for the life of the process.
struct Node {
    enum class Kind { kAttr, kIds, kRef, kCombine };
    Kind kind = Kind::kAttr;
    std::string class_name;
    std::string attr_name;
    int op = 0;  // kAttr: comparison; kCombine: POM_enquiry_both or POM_enquiry_either
    CellKind value_kind = CellKind::kTag;
    const void* value = nullptr;  // read at execution: n values of value_kind
    int n = 1;
    std::shared_ptr<const Node> left, right;  // kRef uses left
};

// An attribute to order by: its declaring class and its name.
struct OrderAttr {
    std::string class_name;
    std::string attr_name;
};

struct Handle {
    std::shared_ptr<const Node> node;
    std::vector<OrderAttr> order_attrs;
    bool descending = false;
};

struct Handles {
    std::map<int, Handle> table;
    int next = 1;  // handles are never reused, so a stale one cannot reach a new enquiry
};

Handles& handles() {
    static Handles h;
    return h;
}

const Handle* find(int enq) {
    auto it = handles().table.find(enq);
    return it == handles().table.end() ? nullptr : &it->second;
}

// The switch of every builder; the code is not stored here (the exported functions store).
int build_refused() {
    int code = 0;
    return platform::faults::take("enquiry_create", &code) ? code : 0;
}

// The last step of every builder, so that a refused build leaves no handle behind.
int add(std::shared_ptr<const Node> node, int* enq) {
    if (const int code = build_refused()) return code;
    Handles& h = handles();
    const int id = h.next++;
    h.table[id] = Handle{std::move(node), {}, false};
    *enq = id;
    return 0;
}

// 0 stays 0; a code is stored first, as the exported functions do with every failure.
int stored_if(int code) { return code != 0 ? stored(code) : 0; }

// Checks that the attribute belongs to the class and gives both names.
int names_of(int class_id, int attr_id, std::string* class_name, std::string* attr_name,
             CellKind* kind) {
    Schema schema;
    if (const int code = schema.load()) return code;
    if (!schema.class_exists(class_id)) return codes::kUndefinedClass;
    if (!schema.has_attr(class_id, attr_id)) return codes::kUndefinedAttr;
    const AttrInfo* attr = schema.attr_by_id(attr_id);
    *class_name = schema.class_name(class_id);
    *attr_name = attr->name;
    *kind = cell_kind(attr->kind);
    return 0;
}

// Makes the node of one comparison.
int attr_node(int class_id, int attr_id, int op, CellKind kind, const void* value, int n, int* enq) {
    if (!enq || !value || n < 1) return codes::kBadArgument;
    auto node = std::make_shared<Node>();
    CellKind attr_kind = CellKind::kTag;
    if (const int code = names_of(class_id, attr_id, &node->class_name, &node->attr_name, &attr_kind)) {
        return code;
    }
    if (!comparable(attr_kind, kind)) return codes::kAttrKindMismatch;
    node->op = op;
    node->value_kind = kind;
    node->value = value;
    node->n = n;
    return add(std::move(node), enq);
}

// The caller's current values.
std::vector<Param> read_values(const Node& node) {
    std::vector<Param> out;
    for (int i = 0; i < node.n; ++i) {
        switch (node.value_kind) {
            case CellKind::kTag: out.push_back(tag_param(static_cast<const tag_t*>(node.value)[i])); break;
            case CellKind::kString: {
                const char* text = static_cast<const char* const*>(node.value)[i];
                out.push_back(text ? Param(std::string(text)) : Param(nullptr));
                break;
            }
            default:
                out.push_back(static_cast<std::int64_t>(static_cast<const int*>(node.value)[i]));
                break;
        }
    }
    return out;
}

// `driven` tells whether the predicate's objects are found through indexes (tag lists, value
// indexes) rather than by visiting the class.
int predicate(const Schema& schema, Names& names, const Node& node, const std::string& o, Frag* out,
              bool* driven);

// "SELECT o.tag ..." of the stored instances a node finds.
int found_tags(const Schema& schema, Names& names, const Node& node, Frag* query, bool* driven) {
    const std::string o = names.fresh("o");
    Frag pred;
    if (const int code = predicate(schema, names, node, o, &pred, driven)) return code;
    *query = Frag("SELECT " + o + ".tag FROM object " + o + " WHERE " + o + ".state = " +
                  std::to_string(static_cast<int>(ObjectState::kStored)) + " AND ") +
             pred;
    return 0;
}

int predicate(const Schema& schema, Names& names, const Node& node, const std::string& o, Frag* out,
              bool* driven) {
    *driven = false;
    switch (node.kind) {
        case Node::Kind::kIds: {
            *out = Frag(o + ".tag IN (") + param_list(read_values(node)) + ")";
            *driven = true;
            return 0;
        }
        case Node::Kind::kCombine: {
            Frag left, right;
            bool leftDriven = false, rightDriven = false;
            if (const int code = predicate(schema, names, *node.left, o, &left, &leftDriven)) return code;
            if (const int code = predicate(schema, names, *node.right, o, &right, &rightDriven)) return code;
            const bool both = node.op == POM_enquiry_both;
            *out = Frag("(") + left + (both ? " AND " : " OR ") + right + ")";
            *driven = both ? leftDriven || rightDriven : leftDriven && rightDriven;
            return 0;
        }
        case Node::Kind::kAttr:
        case Node::Kind::kRef: break;
    }
    const int class_id = schema.class_by_exact_name(node.class_name);
    if (class_id == 0) return codes::kUndefinedClass;
    const AttrInfo* attr = schema.attr_of(class_id, node.attr_name);
    if (!attr) return codes::kUndefinedAttr;
    Right right;
    int op = node.op;
    if (node.kind == Node::Kind::kRef) {
        right.shape = Right::Shape::kQuery;
        right.kind = CellKind::kTag;
        if (const int code = found_tags(schema, names, *node.left, &right.query, &right.query_driven)) return code;
        op = POM_enquiry_in;
    } else {
        right.shape = Right::Shape::kValues;
        right.kind = node.value_kind;
        right.values = read_values(node);
        if (right.values.size() > 1) op = POM_enquiry_in;
    }
    Frag comparison;
    if (const int code = compare(names, attribute(o, *attr), op, right, &comparison)) return code;
    *driven = names.lastIndexed;
    // Once a term finds the objects through the value indexes, no class restriction may
    // lead SQLite to visit the class instead.
    const bool plain = names.lastIndexed || names.driver.count(o) > 0;
    *out = Frag("(") + class_restriction(schema, o, class_id, plain) + " AND " + comparison + ")";
    return 0;
}

bool has_either(const Node& node) {
    if (node.kind == Node::Kind::kCombine && node.op == POM_enquiry_either) return true;
    return (node.left && has_either(*node.left)) || (node.right && has_either(*node.right));
}

int execute(const Handle& handle, std::vector<tag_t>* tags) {
    Schema schema;
    if (const int code = schema.load()) return code;
    Names names;
    names.everyTermDrives = has_either(*handle.node);
    std::string o;
    Frag pred;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && names.planIsTrivial()) break;
        if (pass == 1) names.finishPlanning();
        o = names.fresh("o");
        bool driven = false;
        if (const int code = predicate(schema, names, *handle.node, o, &pred, &driven)) return code;
    }
    std::vector<Frag> order;
    for (const OrderAttr& by : handle.order_attrs) {
        const AttrInfo* attr = schema.attr_of(schema.class_by_exact_name(by.class_name), by.attr_name);
        if (!attr) return codes::kUndefinedAttr;
        order.push_back(scalar_value(o, *attr) + (handle.descending ? " DESC" : " ASC"));
    }
    order.push_back(o + ".tag");
    const Frag query = Frag("SELECT " + o + ".tag FROM object " + o + " WHERE " + o + ".state = " +
                            std::to_string(static_cast<int>(ObjectState::kStored)) + " AND ") +
                       pred + " ORDER BY " + join(order, ", ");
    std::vector<Row> rows;
    if (const int code = run(query, {CellKind::kTag}, &rows)) return code;
    tags->clear();
    for (const auto& row : rows) tags->push_back(static_cast<tag_t>(row[0].number));
    return 0;
}

int execute(int enq, std::vector<tag_t>* tags) {
    const Handle* handle = find(enq);
    if (!handle) return codes::kUnknownEnquiry;
    int fault = 0;
    if (platform::faults::take("enquiry_execute", &fault)) return fault;
    // Changes that await their save are written first, so that the answer sees them.
    if (object_layer().beforeRead)
        if (const int code = object_layer().beforeRead(nullptr)) return code;
    return execute(*handle, tags);
}

}  // namespace

}  // namespace platform::store::enquiry

using namespace platform::store::enquiry;
namespace codes = platform::codes;

int POM_create_enquiry_on_tag(int class_id, int attr_id, int relation, const tag_t* value, int* enq) {
    if (relation != POM_is_equal_to) return stored(codes::kMalformedEnquiry);
    if (const int code = attr_node(class_id, attr_id, POM_enquiry_equal, CellKind::kTag, value, 1, enq)) {
        return stored(code);
    }
    return 0;
}

int POM_create_enquiry_on_int(int class_id, int attr_id, int relation, const int* value, int* enq) {
    if (relation != POM_is_equal_to) return stored(codes::kMalformedEnquiry);
    if (const int code = attr_node(class_id, attr_id, POM_enquiry_equal, CellKind::kInt, value, 1, enq)) {
        return stored(code);
    }
    return 0;
}

int POM_create_enquiry_on_string(int class_id, int attr_id, int relation, int n,
                                 const char* const* value, int* enq) {
    if (relation != POM_is_equal_to) return stored(codes::kMalformedEnquiry);
    if (const int code = attr_node(class_id, attr_id, POM_enquiry_equal, CellKind::kString, value, n, enq)) {
        return stored(code);
    }
    return 0;
}

int POM_create_enquiry_on_tags(int class_id, int attr_id, int relation, int /*reserved*/, int n,
                               const tag_t* value, int* enq) {
    if (relation != POM_contains) return stored(codes::kMalformedEnquiry);
    if (const int code = attr_node(class_id, attr_id, POM_enquiry_equal, CellKind::kTag, value, n, enq)) {
        return stored(code);
    }
    return 0;
}

int POM_create_enquiry_on_ref(int class_id, int attr_id, int relation, int other, int* enq) {
    if (relation != POM_has_reference_to && relation != POM_has_reference_to_any) {
        return stored(codes::kMalformedEnquiry);
    }
    if (!enq) return stored(codes::kBadArgument);
    const Handle* target = find(other);
    if (!target) return stored(codes::kUnknownEnquiry);
    auto node = std::make_shared<Node>();
    CellKind kind = CellKind::kTag;
    if (const int code = names_of(class_id, attr_id, &node->class_name, &node->attr_name, &kind)) {
        return stored(code);
    }
    if (kind != CellKind::kTag) return stored(codes::kAttrKindMismatch);
    node->kind = Node::Kind::kRef;
    node->left = target->node;
    return stored_if(add(std::move(node), enq));
}

int POM_create_enquiry_on_ids(int n, const tag_t* ids, int* enq) {
    if (!enq || n < 0 || (n > 0 && !ids)) return stored(codes::kBadArgument);
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::kIds;
    node->value_kind = CellKind::kTag;
    node->value = ids;
    node->n = n;
    return stored_if(add(std::move(node), enq));
}

int POM_combine_enquiries(int a, int op, int b, int* c) {
    if (!c) return stored(codes::kBadArgument);
    if (op != POM_enquiry_both && op != POM_enquiry_either) return stored(codes::kMalformedEnquiry);
    const Handle* left = find(a);
    const Handle* right = find(b);
    if (!left || !right) return stored(codes::kUnknownEnquiry);
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::kCombine;
    node->op = op;
    node->left = left->node;
    node->right = right->node;
    return stored_if(add(std::move(node), c));
}

int POM_order_enquiry(int enq, int n, const int* attr_ids, int order) {
    auto it = handles().table.find(enq);
    if (it == handles().table.end()) return stored(codes::kUnknownEnquiry);
    if (n < 0 || (n > 0 && !attr_ids)) return stored(codes::kBadArgument);
    if (order != POM_ascending && order != POM_descending) return stored(codes::kMalformedEnquiry);
    Schema schema;
    if (const int code = schema.load()) return stored(code);
    std::vector<OrderAttr> by;
    for (int i = 0; i < n; ++i) {
        const AttrInfo* attr = schema.attr_by_id(attr_ids[i]);
        if (!attr) return stored(codes::kUndefinedAttr);
        by.push_back(OrderAttr{schema.class_name(attr->class_id), attr->name});
    }
    if (const int code = build_refused()) return stored(code);
    it->second.order_attrs = std::move(by);
    it->second.descending = order == POM_descending;
    return 0;
}

int POM_execute_enquiry(int enq, int* n, tag_t** tags) {
    if (!n || !tags) return stored(codes::kBadArgument);
    std::vector<tag_t> found;
    if (const int code = execute(enq, &found)) return stored(code);
    tag_t* block = nullptr;
    if (!found.empty()) {
        block = static_cast<tag_t*>(SM_alloc(found.size() * sizeof(tag_t)));
        if (!block) return stored(codes::kNoMemory);
        std::copy(found.begin(), found.end(), block);
    }
    *n = static_cast<int>(found.size());
    *tags = block;
    return 0;
}

int POM_delete_enquiries(int n, const int* enqs) {
    if (n < 0 || (n > 0 && !enqs)) return stored(codes::kBadArgument);
    // All or nothing: an unknown handle in the list deletes none of them.
    for (int i = 0; i < n; ++i) {
        if (!find(enqs[i])) return stored(codes::kUnknownEnquiry);
    }
    for (int i = 0; i < n; ++i) handles().table.erase(enqs[i]);
    return 0;
}
