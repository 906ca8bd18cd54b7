// The process audit file: its creation with the header, the record and comment lines of
// audited actions, free-text access-control blocks, and the readers of the file. Outside
// readers split the records at blanks (action, task, date as two words, user id), so the
// layout below is fixed: each column is cut or padded to its width and followed by one
// blank.

#include "epm/include/epmjob.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_texts.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "platform/codes.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"

namespace {

// The file's format code, and the permission bits of its operating-system file (0666).
constexpr int kAuditFileFormat = 4096;
constexpr int kAuditFileMode = 438;
// Column widths of a record; the label width of the header.
constexpr std::size_t kLabelWidth = 16;
constexpr std::size_t kTaskWidth = 25;
constexpr std::size_t kDateWidth = 20;
constexpr std::size_t kUserWidth = 32;
constexpr std::size_t kDescriptionLength = 235;
// A comment is written in pieces of at most this many bytes, each after a blank label
// column.
constexpr std::size_t kCommentPiece = 61;
// An access-control entry: the accessor's tag in columns 18 to 45, the access value in
// hexadecimal in columns 49 to 56.
constexpr std::size_t kEntryTagColumn = 17;
constexpr std::size_t kEntryTagWidth = 28;
constexpr std::size_t kEntryValueColumn = 48;
constexpr std::size_t kEntryValueWidth = 8;
constexpr std::size_t kEntryLength = kEntryValueColumn + kEntryValueWidth;
// Text starts after this many columns in comment and access-control lines.
constexpr std::size_t kTextColumn = 17;

constexpr const char* kMissingFileNote =
    "Job is missing its audit file, was ZELK_audit_manager preference ON when it was created?";

// Appends `text` left-aligned in exactly `width` bytes: cut or padded with blanks
// ("%-W.Ws").
void append_column(std::string& out, std::string_view text, std::size_t width) {
    text = text.substr(0, width);
    out.append(text);
    out.append(width - text.size(), ' ');
}

std::string column(std::string_view text, std::size_t width) {
    std::string out;
    append_column(out, text, width);
    return out;
}

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// The user id of the login user; false when the user cannot be loaded.
bool login_user_id(std::string& id) {
    POMObject* object = nullptr;
    if (!Tag(loginUser::currentUserTag()).object(POMUser::pomClassName(), &object).ok()) return false;
    const auto* user = dynamic_cast<const POMUser*>(object);
    if (user == nullptr) return false;
    id = user->id();
    return true;
}

// The header of a new audit file: labelled lines for the process, then the two title
// lines. Built whole whatever the lengths of the name, user id or date.
std::string format_audit_header(const char* storedName, const char* description, const char* fullName,
                                const std::string& userId, const std::string& date, const char* tagText) {
    auto labelled = [](const char* key, const std::string& value, const char* end) {
        return column(EPM__text(key), kLabelWidth) + " " + value + end;
    };
    const std::string details = "\n" + labelled("k_job_name", storedName, " \n") +
                                labelled("gk_description_label", std::string(description).substr(0, kDescriptionLength), "\n") +
                                labelled("k_procedure_name", fullName, " \n") + labelled("gk_owner_name_label", userId, " \n") +
                                labelled("gk_date_created_label", date, " \n") + labelled("Job", tagText, " ");
    const std::string titles = EPM__text("k_audit_file_title") + "\n" + EPM__text("k_audit_file_title2") + "\n";
    return details + "\n\n" + titles + "\n";
}

// One record: action, task, date and user, and the principal when one is given; then
// the comment line: the comment in pieces of at most 61 bytes, each after a blank label
// column, then one newline. A newline in the comment ends a piece and is not written; a
// character is never split. An empty comment gives an empty line. Built in one text: every
// action writes a record.
std::string format_audit_record(std::string_view action, const char* taskName, std::string_view date,
                                std::string_view userId, const char* principal, const char* comment) {
    const std::string_view text = comment != nullptr ? comment : "";
    std::string out;
    out.reserve(kLabelWidth + kTaskWidth + kDateWidth + 2 * kUserWidth + 6 + text.size() +
                (text.size() / kCommentPiece + 1) * (kLabelWidth + 1));
    append_column(out, action, kLabelWidth);
    out += ' ';
    append_column(out, taskName != nullptr ? taskName : "", kTaskWidth);
    out += ' ';
    append_column(out, date, kDateWidth);
    out += ' ';
    append_column(out, userId, kUserWidth);
    out += ' ';
#if WF_RELEASE9
    (void)principal;
#else
    if (principal != nullptr && *principal != '\0') {
        append_column(out, principal, kUserWidth);
        out += ' ';
    }
#endif
    out += '\n';
    std::size_t at = 0;
    while (at < text.size()) {
        out.append(kLabelWidth + 1, ' ');
        std::size_t piece = 0;
        while (at < text.size()) {
            if (text[at] == '\n') {
                ++at;
                break;
            }
            const std::size_t length = EPM__char_length(text.data() + at, text.size() - at);
            if (piece + length > kCommentPiece) break;
            out.append(text.data() + at, length);
            piece += length;
            at += length;
        }
    }
    out += '\n';
    return out;
}

// The audit file follows the actions: what an action writes to it appears when the action
// commits, never when it rolls back, and a crash between the two still gets it there at
// the next open of the store. The file itself appears with the first text, so a process
// whose creation never committed leaves none behind.
status_t append_to_audit_file(const ZelkFile& file, const std::string& text) {
    if (platform::store::append_to_file_after_commit(file.path(), text, kAuditFileMode) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

// Reads the next line; false at the end of the file or on a failed read (the code is on
// the stack: 1104 at the end).
bool read_line(ZelkFile& file, std::string& line) {
    char buffer[ZelkFile::kLineSize];
    if (!file.readLine(buffer).ok()) return false;
    line = buffer;
    return true;
}

bool starts_with(const std::string& text, std::size_t from, const std::string& prefix) {
    return text.size() >= from && text.compare(from, prefix.size(), prefix) == 0;
}

// The filter table: (pattern, replacement) pairs tried in order, and the start action's
// pattern. Built from the texts valid at the first filtering, for the life of the library.
struct AuditFilter {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string start;
};

const AuditFilter& audit_filter() {
    static const AuditFilter table = [] {
        AuditFilter t;
        t.entries.reserve(10);
        for (const char* key : {"k_job_name", "k_procedure_name", "gk_description_label", "gk_owner_name_label",
                                "gk_date_created_label", "k_audit_file_title", "k_audit_file_title2"}) {
            const std::string label = EPM__text(key);
            t.entries.emplace_back(label, label);
        }
        // Decisions of perform-signoff tasks are passed with the task column blanked.
        for (const int action : {EPM_approve_action, EPM_reject_action}) {
            const std::string name = column(EPM__display_text("EPM_action_%d", action), kLabelWidth);
            t.entries.emplace_back(name + " " + column("perform-signoffs", kTaskWidth) + " ",
                                   name + " " + column("", kTaskWidth) + " ");
        }
#if WF_RELEASE9
        constexpr int kPassed[] = {EPM_promote_action, EPM_demote_action};
#else
        constexpr int kPassed[] = {EPM_promote_action, EPM_demote_action, EPM_skip_action, EPM_undo_action};
#endif
        for (const int action : kPassed) {
            const std::string name = column(EPM__display_text("EPM_action_%d", action), kLabelWidth);
            t.entries.emplace_back(name, name);
        }
        t.start = column(EPM__display_text("EPM_action_%d", EPM_start_action), kLabelWidth);
        return t;
    }();
    return table;
}

// Whether a start record belongs to a signoff task, whose starts are not passed.
bool starts_signoff_task(const std::string& line) {
    std::string task = line.size() > kTextColumn ? line.substr(kTextColumn, kTaskWidth) : "";
    task.erase(task.find_last_not_of(' ') + 1);
    return task == "perform-signoffs" || task == "select-signoff-team";
}

// Parses a text of hexadecimal digits only.
bool parse_hex(const std::string& text, int* value) {
    if (text.empty()) return false;
    unsigned long v = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    *value = static_cast<int>(static_cast<unsigned int>(v));
    return true;
}

// A plain non-negative decimal count no larger than `limit`.
bool parse_count(const std::string& text, long limit, long* count) {
    if (text.empty() || text.size() > 18) return false;
    long n = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = n * 10 + (c - '0');
    }
    if (n > limit) return false;
    *count = n;
    return true;
}

// One access-control block read from the file.
struct AclBlock {
    std::vector<tag_t> accessors;
    std::vector<int> values;
};

enum class BlockRead { kRead, kNotABlock, kFileEnded, kMalformed };

// Reads the block whose first line was just read: the count line, one line that is not
// examined, then the entries. kNotABlock (and `line` holds the line read) when the count
// line is missing; kFileEnded when nothing follows the first line; kMalformed for a
// block that cannot be read whole.
BlockRead read_acl_block(ZelkFile& file, const std::string& countText, long limit, std::string& line, AclBlock& block) {
    if (!read_line(file, line)) return BlockRead::kFileEnded;
    if (!starts_with(line, kTextColumn, countText)) return BlockRead::kNotABlock;
    long n = 0;
    if (!parse_count(line.substr(kTextColumn + countText.size()), limit, &n)) return BlockRead::kMalformed;
    std::string skipped;
    if (!read_line(file, skipped)) return BlockRead::kMalformed;
    for (long i = 0; i < n; ++i) {
        std::string entry;
        if (!read_line(file, entry) || entry.size() < kEntryLength) return BlockRead::kMalformed;
        std::string uid = entry.substr(kEntryTagColumn, kEntryTagWidth);
        uid.erase(uid.find_last_not_of(' ') + 1);
        tag_t accessor = 0;
        int value = 0;
        if (uid.empty() || POM_string_to_tag(uid.c_str(), &accessor) != 0 ||
            !parse_hex(entry.substr(kEntryValueColumn, kEntryValueWidth), &value))
            return BlockRead::kMalformed;
        block.accessors.push_back(accessor);
        block.values.push_back(value);
    }
    return BlockRead::kRead;
}

template <class T>
bool hand_out(const std::vector<T>& values, T** out) {
    *out = nullptr;
    if (values.empty()) return true;
    auto* block = static_cast<T*>(SM_alloc_persistent(values.size() * sizeof(T)));
    if (block == nullptr) return false;
    std::memcpy(block, values.data(), values.size() * sizeof(T));
    *out = block;
    return true;
}

}  // namespace

// ---- the file ----

status_t EPMJob::createTheAuditFile(const char* name, const char* description, const char* fullName,
                                    const char* tagText) {
    const Date created;
    char* fileName = nullptr;
    if (USER_new_file_name("audit", "file", "txt", 0, &fileName) != 0) return status_t::NOT_OK;
    ZelkFile* file = nullptr;
    status_t result = ZelkFile::createInstance(kAuditFileFormat, fileName, &file);
    if (result.ok() && file == nullptr) result = status_t::NOT_OK;
    if (result.ok()) result = audit_file_tag_.assign(file->tag());
    if (result.ok()) result = file->originalFileName(fileName);
    SM_free(fileName);
    if (!result.ok()) return result;

    std::string userId;
    if (!login_user_id(userId)) result = status_t::NOT_OK;
    if (result.ok()) {
        const std::string header = format_audit_header(name != nullptr ? name : "", description != nullptr ? description : "",
                                                        fullName != nullptr ? fullName : "", userId, created.asString(),
                                                        tagText != nullptr ? tagText : "");
        result = append_to_audit_file(*file, header);
    }
    if (result.ok()) result = file->save();
    if (result.ok()) result = file->unlock();
    return result;
}

ZelkFile* EPMJob::auditFile() {
    tag_t file = 0;
    if (!audit_file_tag_.getValue(&file).ok() || file == 0) return nullptr;
    IMF_file_t descriptor = nullptr;
    return IMF_ask_file_descriptor(file, &descriptor) == 0 ? descriptor : nullptr;
}

status_t EPMJob::auditFileTag(tag_t* file) {
    *file = 0;
    const status_t read = audit_file_tag_.getValue(file);
    if (!read.ok()) *file = 0;
    return read;
}

// ---- writers ----

status_t EPMJob::addAuditInfo(int action, char* taskName, const char* comment, const char* principal) {
    ZelkFile* file = auditFile();
    if (file == nullptr) {
        (void)ERROR_store_before_latest(ERROR_SEVERITY_NOTE, EPM_audit_file_missing, kMissingFileNote);
        return status_t::NOT_OK;
    }
    const std::string actionName = EPM__display_text("EPM_action_%d", action);
    const std::string date = Date().asString();
    std::string userId;
    if (!login_user_id(userId) || date.empty() || userId.empty()) return status_t::NOT_OK;
    const status_t result =
        append_to_audit_file(*file, format_audit_record(actionName, taskName, date, userId, principal, comment));
    if (result.ok()) EPM__notice_changed(tag());
    return result;
}

status_t EPMJob::printAclComments(const char* text) {
    ZelkFile* file = auditFile();
    if (file == nullptr) return status_t::NOT_OK;
    return append_to_audit_file(*file, std::string(text != nullptr ? text : "") + "\n");
}

// ---- readers ----

status_t EPMJob::filterAuditFile(ZelkFile* file, void* context, EPMAuditLineCallback callback) {
    if (file == nullptr || callback == nullptr) return store_error(EPM_internal_error);
    const AuditFilter& table = audit_filter();
    if (!file->open(ZelkFile::kRead).ok()) return status_t::NOT_OK;
    const int depth = EPM__error_depth();
    const std::string blank = column("", kLabelWidth);
    // Whether the comment lines that follow belong to a record that was passed.
    bool passing = true;
    std::string line;
    while (read_line(*file, line)) {
        if (starts_with(line, 0, blank)) {
            if (passing) callback(context, line.c_str());
            continue;
        }
        passing = false;
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            const auto& [pattern, replacement] = table.entries[i];
            if (starts_with(line, 0, pattern)) {
                passing = true;
                const std::string passed = replacement + line.substr(pattern.size());
                callback(context, passed.c_str());
                break;
            }
            // A start record is decided at the first pattern that misses: the starts of
            // signoff tasks are dropped, all others passed as they are, without comment.
            if (i == 0 && starts_with(line, 0, table.start)) {
                if (!starts_signoff_task(line)) callback(context, line.c_str());
                break;
            }
        }
    }
    // The read that ended the walk met the end of the file, and nothing else failed: only
    // then was every line read.
    const bool ended = EPM__drop_expected_alone(depth, platform::codes::kEndOfFile);
    const status_t closed = file->close();
    if (!ended) return status_t::NOT_OK;
    return closed;
}

status_t EPMJob::getAclFromAudit(tag_t object, int* n, tag_t** accessors, int** values) {
    *n = 0;
    *accessors = nullptr;
    *values = nullptr;
    ZelkFile* file = auditFile();
    if (file == nullptr) return status_t::NOT_OK;
    char* uid = nullptr;
    if (POM_tag_to_string(object, &uid) != 0) return status_t::NOT_OK;
    const std::string blockStart = EPM__text("gk_EPM_search_text1") + uid;
    SM_free(uid);
    const std::string countText = EPM__text("gk_EPM_search_text2");
    // No count beyond what the file could hold: every entry takes a line of 56 columns.
    struct stat info {};
    const long limit = ::stat(file->path().c_str(), &info) == 0 ? static_cast<long>(info.st_size) / kEntryLength : 0;
    if (!file->open(ZelkFile::kRead).ok()) return status_t::NOT_OK;

    const int depth = EPM__error_depth();
    AclBlock last;
    bool found = false;
    bool malformed = false;
    std::string line;
    bool haveLine = read_line(*file, line);
    while (haveLine && !malformed) {
        if (line.size() < kTextColumn || !starts_with(line, kTextColumn, blockStart)) {
            haveLine = read_line(*file, line);
            continue;
        }
        // A later block for the same object replaces an earlier one.
        AclBlock block;
        switch (read_acl_block(*file, countText, limit, line, block)) {
            case BlockRead::kRead:
                last = std::move(block);
                found = true;
                haveLine = read_line(*file, line);
                break;
            case BlockRead::kNotABlock:
                break;  // the line read may start the next block
            case BlockRead::kFileEnded:
                haveLine = false;
                break;
            case BlockRead::kMalformed:
                malformed = true;
                break;
        }
    }
    const bool ended = !malformed && EPM__drop_expected_alone(depth, platform::codes::kEndOfFile);
    (void)file->close();
    // A block that cannot be read whole gives no answer: half a list of accessors would
    // pass for the whole.
    if (malformed) return store_error(EPM_internal_error);
    if (!ended) return status_t::NOT_OK;
    if (!found) return status_t::OK;
    tag_t* tagsOut = nullptr;
    int* valuesOut = nullptr;
    if (!hand_out(last.accessors, &tagsOut) || !hand_out(last.values, &valuesOut)) {
        SM_free(tagsOut);
        return store_error(EPM_internal_error);
    }
    *n = static_cast<int>(last.accessors.size());
    *accessors = tagsOut;
    *values = valuesOut;
    return status_t::OK;
}
