#pragma once
// The engine's persistent classes as data. Each exported define* function hands one
// class declaration to the runner, which makes the same calls for every class: return
// when the class exists, start it, declare the attributes in order, save it, define the
// indexes. What is particular to a class (a check before it starts, how a failed index
// is reported) is part of its declaration, so the sequence itself lives only here.
//
// The runner passes the persistence layer's values through unchanged: flag words, the
// class flag and lengths mean whatever the store makes of them.

#include <source_location>
#include <vector>

namespace epm::schema {

inline constexpr const char* kApplication = "VELORATEV200";
// Class flag of the classes whose instances the store keeps apart (passed through).
inline constexpr int kClassFlag = static_cast<int>(0x80000000u);

enum class Kind {
    kString,
    kStringList,
    kInteger,
    kIntegerList,
    // An integer list declared through the store's C interface rather than the class
    // interface; the store sees the same kind of list.
    kIntegerListDirect,
    kLogical,
    kDate,
    kDateList,
    kTypedRef,
    kUntypedRef,
    kTypedRefList,
    kUntypedRefList,
};

struct Attribute {
    const char* name;
    Kind kind;
    int length;              // strings: maximum characters (of each element for lists)
    const char* refClass;    // typed references: the referenced class
    int flags;
    bool flatten;            // switch flattening on right after the declaration
};

// One line per kind, so that a class table reads like the list of its attributes.
constexpr Attribute string(const char* n, int len, int f) { return {n, Kind::kString, len, nullptr, f, false}; }
constexpr Attribute stringList(const char* n, int len, int f) { return {n, Kind::kStringList, len, nullptr, f, false}; }
constexpr Attribute integer(const char* n, int f) { return {n, Kind::kInteger, 0, nullptr, f, false}; }
constexpr Attribute integerList(const char* n, int f) { return {n, Kind::kIntegerList, 0, nullptr, f, false}; }
constexpr Attribute integerListDirect(const char* n, int f) {
    return {n, Kind::kIntegerListDirect, 0, nullptr, f, false};
}
constexpr Attribute logical(const char* n, int f) { return {n, Kind::kLogical, 0, nullptr, f, false}; }
constexpr Attribute date(const char* n, int f) { return {n, Kind::kDate, 0, nullptr, f, false}; }
constexpr Attribute dateList(const char* n, int f) { return {n, Kind::kDateList, 0, nullptr, f, false}; }
constexpr Attribute typedRef(const char* n, const char* cls, int f) { return {n, Kind::kTypedRef, 0, cls, f, false}; }
constexpr Attribute untypedRef(const char* n, int f) { return {n, Kind::kUntypedRef, 0, nullptr, f, false}; }
constexpr Attribute typedRefList(const char* n, const char* cls, int f) {
    return {n, Kind::kTypedRefList, 0, cls, f, false};
}
constexpr Attribute untypedRefList(const char* n, int f) { return {n, Kind::kUntypedRefList, 0, nullptr, f, false}; }
constexpr Attribute flattened(Attribute a) {
    a.flatten = true;
    return a;
}

// Where a failure is reported; a report may go to several places.
enum Channel : unsigned {
    kInternalError = 1u,  // ERROR_internal, located at the table row that holds the report
    kNote = 2u,           // ERROR_note, likewise
    kStdout = 4u,
    kStderr = 8u,
};

struct Report {
    unsigned channels = 0;       // 0: the failure goes unreported
    const char* text = nullptr;  // with `showsCode`, a format taking the store's result as %d
    bool showsCode = false;
    // Where the report is declared (the helpers below take the table row that calls
    // them), so that the log points at the declaration behind it.
    std::source_location where = std::source_location::current();
};

// The reports the tables use; each keeps the line of the table row that names it.
inline Report internal(const char* text, std::source_location where = std::source_location::current()) {
    return {kInternalError, text, false, where};
}
inline Report on_stdout(const char* text, std::source_location where = std::source_location::current()) {
    return {kStdout, text, false, where};
}
inline Report on_stderr(const char* text, std::source_location where = std::source_location::current()) {
    return {kStderr, text, false, where};
}
// The text on standard output and as a note; `format` takes the store's result as %d
// when `showsCode` is set.
inline Report on_stdout_and_note(const char* format, bool showsCode,
                                 std::source_location where = std::source_location::current()) {
    return {kStdout | kNote, format, showsCode, where};
}

struct Index {
    const char* name;
    std::vector<const char*> attributes;  // in key order
    bool unique;
    Report onFailure = {};
    int toleratedCode = 0;  // a result of the store that counts as success (0: none)
};

struct ClassDecl {
    const char* name;
    const char* parent;
    int flags;
    const char* application;
    std::vector<Attribute> attributes;
    std::vector<Index> indexes = {};
    // Classes whose ids are looked up before the first attribute, in this order; any
    // other referenced class is looked up just before the attribute that needs it.
    std::vector<const char*> lookupsFirst = {};
    // Runs after the existence test and before the class is started; false ends the
    // declaration without starting the class.
    bool (*beforeStart)() = nullptr;
    // What a refusal of the store to start the class reports.
    Report notCreated = {};
};

enum class Outcome {
    kAlreadyDefined,  // nothing was done
    kStopped,         // beforeStart said no
    kNotCreated,      // the store did not start the class
    kDeclared,        // the class was started; its attributes and indexes were attempted
    kInterrupted,     // a lower layer's exception ended the declaration; its code is stored
};

// The whole sequence for one class. No exception leaves it: a lower layer's exception
// ends the declaration where it happened and is closed here, with 33001 stored when
// the failing layer stored nothing.
[[nodiscard]] Outcome declare(const ClassDecl& decl);

// declare() for the exported functions, which answer nothing.
void run(const ClassDecl& decl);

}  // namespace epm::schema
