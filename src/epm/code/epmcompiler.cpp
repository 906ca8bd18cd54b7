// The compiler of the legacy process-definition text: a parser over the scanner's
// tokens that builds the definitions as each production is recognised, and the drivers
// that compile a file into an OLD_EPMFile.
//
// The grammar (PROCESS and TASK bodies hold ACTION clauses, the start action's
// protection, BUSINESS-RULE clauses, sub-tasks and process references) is read by
// recursive descent, with the bodies open at once on an explicit stack, so that the
// nesting a text holds costs no machine stack. A production's action runs as soon as
// its last token is read. A syntax error is reported, the root in error is destroyed
// and tokens are dropped up to and including the next "}"; reading goes on at the top.

#include "epm/include/epmcompiler.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_texts.h"
#include "epm/code/epmcompiler_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libsysbase/heap.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kSourceUnit = "epmcompiler";
constexpr std::size_t kPathLength = 259;
constexpr std::size_t kReportTokenLength = 79;

// What the compiler keeps for the process: the release-level numbers and the argument
// array outlive a compile; the id count restarts with every root, the argument count
// with every list, and the process list belongs to one compile.
struct CompilerState {
    int currentReleaseLevel = 0;
    int highestReleaseLevel = 0;
    int idCounter = 0;
    std::vector<std::string> arguments;
    EPMTaskDefinition* processList = nullptr;
    // The line of the first error of the compile under way or the last one; 0: none.
    int firstErrorLine = 0;
};

CompilerState& compiler() {
    static CompilerState state;
    return state;
}

// One statement of a body, kept until the body's definition is built.
enum StatementKind { kActionHandler = 1, kLevelProtection = 2, kBusinessRule = 4, kTaskDefinition = 5 };

struct Statement {
    int kind;
    int level;
    EIMObject* object;
};

// A PROCESS or TASK body being read.
struct Body {
    std::string name;
    std::string description;
    int id;
    std::vector<Statement> statements;
};

int action_of(int token) {
    switch (token) {
        case EPM_token_assign: return EPM_assign_action;
        case EPM_token_start: return EPM_start_action;
        case EPM_token_complete: return EPM_complete_action;
        case EPM_token_skip: return EPM_skip_action;
        case EPM_token_suspend: return EPM_suspend_action;
        case EPM_token_resume: return EPM_resume_action;
        case EPM_token_undo: return EPM_undo_action;
        case EPM_token_abort: return EPM_abort_action;
        case EPM_token_perform: return EPM_perform_action;
        default: return 0;
    }
}

// Adds a complete root to the compile's list, unless a root of its name is there.
void add_process(EPMTaskDefinition* process) {
    EPMTaskDefinition*& first = compiler().processList;
    if (first == nullptr) {
        first = process;
        return;
    }
    EPMTaskDefinition* last = first;
    for (EPMTaskDefinition* root = first; root != nullptr; root = root->next()) {
        last = root;
        if (std::strcmp(root->EIMObject::name(), process->EIMObject::name()) != 0) continue;
        std::printf("Warning: Redefinition of process \"%s\" is being ignored.\n", process->EIMObject::name());
        delete process;
        return;
    }
    last->next(process);
}

// The statements of a body, in text order, given to its definition.
void apply_statements(EPMTaskDefinition* definition, const std::vector<Statement>& statements) {
    for (const Statement& statement : statements) {
        switch (statement.kind) {
            case kActionHandler:
                definition->appendHandler(static_cast<OLD_EPMHandler*>(statement.object));
                break;
            case kLevelProtection: {
                auto* handler = static_cast<OLD_EPMHandler*>(statement.object);
                definition->protectionHandler(handler);
                definition->releaseLevelId(statement.level);
                definition->appendHandler(handler);
                break;
            }
            case kBusinessRule:
                definition->appendRule(static_cast<OLD_EPMBusinessRule*>(statement.object));
                break;
            case kTaskDefinition:
                definition->adoptSubtask(static_cast<EPMTaskDefinition*>(statement.object));
                break;
            default:
                std::fprintf(stderr, "unexpected statement type %d encountered.\n", statement.kind);
        }
    }
}

class DefinitionParser {
public:
    explicit DefinitionParser(std::string text) : scanner_(std::move(text)) {}
    ~DefinitionParser() {
        abandonRoot();
        HEAP_free(bodies_);
    }
    DefinitionParser(const DefinitionParser&) = delete;
    DefinitionParser& operator=(const DefinitionParser&) = delete;

    void run();

private:
    void advance() { token_ = scanner_.next(); }
    // Writes the report of an error; one about the text is followed by the line it is on.
    void report(const char* message, bool aboutTheText = true) const;
    bool syntaxError() {
        report("syntax error");
        return false;
    }
    // Drops the root in error and the tokens up to and including the next "}".
    void recover();
    // Destroys everything read of the root under way.
    void abandonRoot();

    bool topLevel();
    bool statement();
    bool actionClause();
    bool businessRule();
    bool processReference();
    bool task();
    // The name, the description when there is one, and "{" of a PROCESS or TASK: the
    // body opens.
    bool body(int id);
    // Reads the strings of an argument list into the compiler's argument array.
    void argumentList();
    std::vector<char*> arguments();

    // Opens a body (it becomes the parser's); false when the stack cannot hold it, after
    // the report that ends the parse.
    bool open(Body* body);
    // The body closed by "}": its definition built and handed to its parent or the list.
    void close();
    void addStatement(int kind, int level, EIMObject* object) {
        bodies_[depth_ - 1]->statements.push_back({kind, level, object});
    }

    EPMTextScanner scanner_;
    int token_ = EPM_token_end;
    bool stopped_ = false;
    Body** bodies_ = nullptr;
    int capacity_ = 0;
    int depth_ = 0;
    int argumentCount_ = 0;
    // The rule handlers of a BUSINESS-RULE clause being read.
    OLD_EPMBRHandler* ruleHandlers_ = nullptr;
};

void DefinitionParser::report(const char* message, bool aboutTheText) const {
    const std::string& text = scanner_.text();
    ERROR_lprintf("EPM compiler: %s near %s\n", message, text.substr(0, kReportTokenLength).c_str());
    if (!aboutTheText) return;
    const int line = scanner_.line();
    ERROR_lprintf("EPM compiler: at line %d of the definition text\n", line);
    CompilerState& state = compiler();
    if (state.firstErrorLine == 0) state.firstErrorLine = line;
}

void DefinitionParser::run() {
    bodies_ = static_cast<Body**>(HEAP_malloc(sizeof(Body*) * EPM__kTextStackStart));
    if (bodies_ == nullptr) {
        report("out of memory", false);
        return;
    }
    capacity_ = EPM__kTextStackStart;
    advance();
    while (!stopped_) {
        const bool read = depth_ == 0 ? topLevel() : statement();
        if (!read && !stopped_) recover();
    }
}

void DefinitionParser::recover() {
    abandonRoot();
    while (token_ != '}' && token_ != EPM_token_end) advance();
    if (token_ == EPM_token_end) {
        stopped_ = true;
        return;
    }
    advance();
}

void DefinitionParser::abandonRoot() {
    for (; depth_ > 0; --depth_) {
        Body* body = bodies_[depth_ - 1];
        for (const Statement& statement : body->statements) delete statement.object;
        delete body;
    }
    while (OLD_EPMHandler* handler = ruleHandlers_) {
        ruleHandlers_ = static_cast<OLD_EPMBRHandler*>(handler->next());
        delete handler;
    }
}

bool DefinitionParser::open(Body* body) {
    if (depth_ == capacity_) {
        Body** grown = nullptr;
        const int size = std::min(capacity_ + EPM__kTextStackGrowth, EPM__kTextStackLimit);
        if (size > capacity_) grown = static_cast<Body**>(HEAP_malloc(sizeof(Body*) * static_cast<std::size_t>(size)));
        if (grown == nullptr) {
            delete body;
            report("yacc stack overflow");
            abandonRoot();
            stopped_ = true;
            return false;
        }
        std::copy(bodies_, bodies_ + depth_, grown);
        HEAP_free(bodies_);
        bodies_ = grown;
        capacity_ = size;
    }
    bodies_[depth_++] = body;
    return true;
}

void DefinitionParser::close() {
    Body* body = bodies_[--depth_];
    auto* definition = new EPMTaskDefinition(0, body->name.c_str(), body->description.c_str(), body->id);
    apply_statements(definition, body->statements);
    delete body;
    if (depth_ == 0)
        add_process(definition);
    else
        addStatement(kTaskDefinition, 0, definition);
}

bool DefinitionParser::topLevel() {
    if (token_ == EPM_token_end) {
        stopped_ = true;
        return true;
    }
    if (token_ != EPM_token_process) return syntaxError();
    compiler().idCounter = 1;
    advance();
    return body(0);
}

bool DefinitionParser::body(int id) {
    if (token_ != EPM_token_string) return syntaxError();
    auto* opened = new Body{scanner_.value(), "", id, {}};
    advance();
    if (token_ == EPM_token_string) {
        opened->description = scanner_.value();
        advance();
    }
    if (token_ != '{') {
        delete opened;
        return syntaxError();
    }
    if (!open(opened)) return false;
    advance();
    return true;
}

bool DefinitionParser::statement() {
    switch (token_) {
        case '}':
            close();
            advance();
            return true;
        case EPM_token_action: return actionClause();
        case EPM_token_business_rule: return businessRule();
        case EPM_token_process: return processReference();
        case EPM_token_task: return task();
        default: return syntaxError();
    }
}

void DefinitionParser::argumentList() {
    CompilerState& state = compiler();
    argumentCount_ = 0;
    for (; token_ == EPM_token_string; advance()) {
        if (argumentCount_ >= EPM__kTextArgumentLimit) {
            std::printf("Warning: Number of arguments exceeds current max. of %d\n", EPM__kTextArgumentLimit);
            continue;
        }
        if (state.arguments.size() <= static_cast<std::size_t>(argumentCount_)) state.arguments.emplace_back();
        state.arguments[static_cast<std::size_t>(argumentCount_++)] = scanner_.value();
    }
}

std::vector<char*> DefinitionParser::arguments() {
    std::vector<char*> texts;
    for (int i = 0; i < argumentCount_; ++i) texts.push_back(compiler().arguments[static_cast<std::size_t>(i)].data());
    argumentCount_ = 0;
    return texts;
}

bool DefinitionParser::actionClause() {
    advance();
    const int action = action_of(token_);
    if (action == 0) return syntaxError();
    advance();
    // After START the quoted "set-protection" always opens the task's protection, whose
    // list begins with the release level.
    if (action == EPM_start_action && token_ == EPM_token_set_protection) {
        advance();
        if (token_ != '(') return syntaxError();
        advance();
        if (token_ != EPM_token_number) return syntaxError();
        const int level = scanner_.number();
        advance();
        argumentList();
        if (token_ != ')') return syntaxError();
        CompilerState& state = compiler();
        state.currentReleaseLevel = level;
        state.highestReleaseLevel = std::max(state.highestReleaseLevel, level);
        std::vector<char*> texts = arguments();
        addStatement(kLevelProtection, state.currentReleaseLevel,
                     new OLD_EPMHandler(EPM_start_action, "set-protection", static_cast<int>(texts.size()), texts.data()));
        advance();
        return true;
    }
    if (token_ != EPM_token_string && token_ != EPM_token_set_protection) return syntaxError();
    const std::string name = token_ == EPM_token_string ? scanner_.value() : "set-protection";
    advance();
    if (token_ != '(') return syntaxError();
    advance();
    argumentList();
    if (token_ != ')') return syntaxError();
    std::vector<char*> texts = arguments();
    addStatement(kActionHandler, 0, new OLD_EPMHandler(action, name.c_str(), static_cast<int>(texts.size()), texts.data()));
    advance();
    return true;
}

bool DefinitionParser::businessRule() {
    advance();
    const int action = action_of(token_);
    if (action == 0) return syntaxError();
    advance();
    // Without a number the rule takes its handler count as quorum.
    int quorum = -1;
    if (token_ == EPM_token_number) {
        quorum = scanner_.number();
        advance();
    }
    if (token_ != '{') return syntaxError();
    advance();
    while (token_ == EPM_token_string) {
        const std::string name = scanner_.value();
        advance();
        if (token_ != '(') return syntaxError();
        advance();
        argumentList();
        if (token_ != ')') return syntaxError();
        advance();
        int negate = 0;
        int override = 0;
        if (token_ == EPM_token_not) {
            negate = 1;
            advance();
        } else if (token_ == EPM_token_override) {
            override = 1;
            advance();
            if (token_ == EPM_token_not) {
                negate = 1;
                advance();
            }
        }
        std::vector<char*> texts = arguments();
        auto* handler =
            new OLD_EPMBRHandler(-1, name.c_str(), static_cast<int>(texts.size()), texts.data(), negate, override);
        if (ruleHandlers_ != nullptr)
            ruleHandlers_->append(handler);
        else
            ruleHandlers_ = handler;
    }
    if (token_ != '}') return syntaxError();
    addStatement(kBusinessRule, 0, new OLD_EPMBusinessRule(action, quorum, ruleHandlers_));
    ruleHandlers_ = nullptr;
    advance();
    return true;
}

bool DefinitionParser::processReference() {
    advance();
    if (token_ != EPM_token_string) return syntaxError();
    const std::string name = scanner_.value();
    advance();
    if (token_ != ';') return syntaxError();
    CompilerState& state = compiler();
    const int id = state.idCounter++;
    // The reference names a root of the file compiled last in this process, not one of
    // the text being read.
    OLD_EPMFile* last = OLD_EPMFile::compiledFiles();
    if (last != nullptr && last->lookupProcess(name.c_str()) != nullptr)
        addStatement(kTaskDefinition, 0, new EPMTaskDefinition(1, name.c_str(), "", id));
    else
        std::printf("Error: Invalid declaration of an undefined root task (process) \"%s\"\n", name.c_str());
    advance();
    return true;
}

bool DefinitionParser::task() {
    const int id = compiler().idCounter++;
    advance();
    return body(id);
}

std::string read_all(FILE* input) {
    std::string text;
    char block[4096];
    std::size_t read = 0;
    while ((read = std::fread(block, 1, sizeof block, input)) > 0) text.append(block, read);
    return text;
}

// The part of the path after its last "/" or "\" that is a character of its own (in a
// multibyte locale the second byte of a character may have a separator's value).
const char* file_part(const char* path) {
    const char* part = path;
    std::size_t left = std::strlen(path);
    for (const char* at = path; left > 0;) {
        const std::size_t length = EPM__char_length(at, left);
        if (length == 1 && (*at == '/' || *at == '\\')) part = at + 1;
        at += length;
        left -= length;
    }
    return part;
}

OLD_EPMFile* compile_file(const char* path, const char* listing) {
    if (path == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_definition_text_not_opened);
        return nullptr;
    }
    const char* part = file_part(path);
    if (std::strlen(part) > OLD_EPMFile::kFileNameLength) {
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_internal_error,
                                        "longer than 32 characters in file name:", part);
        std::printf("Error: the input definition file name %s is longer than 32 characters.\n", part);
        ERROR_lprintf("Error: the input definition file name %s is longer than 32 characters.\n", part);
        return nullptr;
    }
    EPMTaskDefinition* roots = EPM__compile_definitions(path, listing);
    if (roots == nullptr) return nullptr;
    return new OLD_EPMFile(roots, part);
}

}  // namespace

EPMTaskDefinition* EPM__compile_stream(FILE* input) {
    CompilerState& state = compiler();
    state.processList = nullptr;
    state.firstErrorLine = 0;
    std::string text = read_all(input);
    {
        const EPMClientUpdateGuard pause(kSourceUnit, __LINE__);
        DefinitionParser parser(std::move(text));
        parser.run();
    }
    EPMTaskDefinition* roots = state.processList;
    state.processList = nullptr;
    return roots;
}

EPMTaskDefinition* EPM__compile_definitions(const char* path, const char* listing) {
    compiler().processList = nullptr;
    compiler().firstErrorLine = 0;
    // A path longer than any the text's home can hold is one that cannot be opened.
    FILE* input = path != nullptr && std::strlen(path) <= kPathLength ? SS_fopen(path, "r") : nullptr;
    // The listing is created empty: nothing is written to it.
    FILE* listed = listing != nullptr ? SS_fopen(listing, "w") : nullptr;
    if (listed != nullptr) std::fclose(listed);
    if (input == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_definition_text_not_opened, path);
        ERROR_lprintf("EPM: Unable to open file \"%s\"\n", path != nullptr ? path : "");
        return nullptr;
    }
    EPMTaskDefinition* roots = EPM__compile_stream(input);
    std::fclose(input);
    return roots;
}

int EPM__last_compile_error_line() { return compiler().firstErrorLine; }

OLD_EPMFile* EPM_compile_file(const char* path, const char* listing, const char* /*unused*/) {
    OLD_EPMFile* file = nullptr;
    (void)EPM__exported(__FILE__, __LINE__, [&] {
        file = compile_file(path, listing);
        return 0;
    });
    return file;
}

int EPM_next_release_level_id(void) {
    CompilerState& state = compiler();
    // The numbers end rather than wrap into ones already given.
    if (state.highestReleaseLevel == INT_MAX) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return -1;
    }
    return ++state.highestReleaseLevel;
}
