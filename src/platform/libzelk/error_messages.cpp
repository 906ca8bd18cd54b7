/*
 * Maps error codes to message patterns and fills the patterns with the texts of a particular
 * error. Two sources are kept apart: a constant built-in table, and a map of texts added while the
 * program runs, which is consulted first. text_of is the single lookup over both, and format
 * builds on it, so an added text changes the wording and also makes a code known to callers that
 * merely test for one. reset() drops the added texts and leaves the built-in table as the whole
 * catalogue.
 */
#include "platform/libzelk/error_messages.h"

#include <map>

#include "platform/codes.h"

namespace {

namespace c = platform::codes;

// One row of the built-in table. It holds plain values, so that the table can be a compile-time
// constant that needs no set-up before the first error is reported.
struct Message {
    // The key of the row. Nothing checks that codes are unique: the lookup stops at the first row
    // that matches, so a second row with the same code would have no effect.
    int code;
    // A pattern in which %1 to %7 stand for the texts stored with the error, the first text being
    // %1. The places may come in any order, so the number must follow the order in which the
    // reporting code passes its texts, not the order of the sentence. The string literals last as
    // long as the program, which lets text_of hand out the pointer itself.
    const char* text;
};

// One row per code of platform/codes.h, in its order; engine codes may be added
// through the control API.
constexpr Message kSeed[] = {
    // base services: memory, errors, preferences, texts, processes
    {c::kNoMemory, "Out of memory"},
    {c::kAllocationFailed, "Failed to allocate memory"},
    {c::kPrefNotDefined, "The preference %1 is not defined"},
    {c::kPrefNoValueAtIndex, "The preference %1 has no value at index %2"},
    {c::kPrefNotConvertible, "The value %2 of the preference %1 cannot be converted"},
    {c::kPrefBadScope, "Preference search scope outside 0..4"},
    {c::kNotNamedArgument, "The argument %1 is not of the form -name or -name=value"},
    {c::kBadEnvName, "Invalid environment variable name %1"},
    {c::kSetEnvFailed, "The environment variable %1 could not be set"},
    {c::kProgramCannotStart, "The program %1 could not be started: %2"},
    {c::kProgramFailed, "The program %1 ended with status %2"},
    {c::kBadProcessMode, "Invalid process mode %1"},
    {c::kOsServiceError, "Operating-system service error %1"},
    {c::kBadMemoryArgument, "Invalid argument to a memory service"},
    {c::kBadDateArgument, "Invalid argument to a date or clock service"},
    {c::kInvalidDate, "The date has a field out of range"},
    // persistence: objects, schema, locks, markpoints, enquiries
    {c::kNotInList, "The value is not in the list"},
    {c::kBenignCaptureFailure, "The capture failed"},
    {c::kClassCannotInit, "The class %1 cannot be initialised"},
    {c::kConstructorRegistered, "The constructor of %1 is already registered"},
    {c::kNotOkToDelete, "The instance is still referenced and cannot be deleted"},
    {c::kNameEnquiryFailed, "Failed to prepare the enquiry %1"},
    {c::kBadMemberClass, "A list member is of a wrong class"},
    {c::kIndexExists, "The index %1 already exists"},
    {c::kNotLockedForModify, "The instance is not locked for modification"},
    {c::kWrongPassword, "Wrong password"},
    {c::kInstanceGone, "The instance cannot be loaded or no longer exists"},
    {c::kNoLockHolder, "Nobody holds a lock on the instance"},
    {c::kGroupNameNotUnique, "The group name %1 is not unique"},
    {c::kNoAclToDelete, "There is no ACL to delete"},
    {c::kNoChangeAccess, "No change access to the object"},
    {c::kAclNotFound, "The ACL or accessor %1 was not found"},
    {c::kSeveralGroupsOfName, "There are several groups named %1"},
    {c::kLockedByOther, "Instance %1 locked by another login session"},
    {c::kWrongClass, "The tag's object is not of the requested class"},
    {c::kUnknownUid, "The text is no uid of a live instance"},
    {c::kUndefinedClass, "Class not defined in the schema"},
    {c::kUndefinedAttr, "Attribute not defined for the class"},
    {c::kAttrKindMismatch, "Value kind differs from the attribute's kind"},
    {c::kStringTooLong, "Text longer than the attribute's maximum"},
    {c::kHolderNotBound, "Attribute holder not declared or not bound to an object"},
    {c::kNoSuchMarkpoint, "Markpoint unknown or already closed"},
    {c::kStoreFailure, "The database refused an operation"},
    {c::kClassExists, "Class already defined"},
    {c::kClassInUse, "Class still has instances or subclasses"},
    {c::kBadIndex, "List position out of range"},
    {c::kAttrExists, "Attribute name already used in the class chain"},
    {c::kBadArgument, "Null or meaningless argument"},
    {c::kApplicationRefused, "Application unknown or wrong password"},
    {c::kUnknownEnvItem, "Environment item not known"},
    {c::kSessionBusy, "Session switch or close with markpoints open"},
    {c::kStoreCannotOpen, "The object store %1 cannot be opened: %2"},
    {c::kUniqueValueTaken, "Another instance holds the value the unique index %1 allows once"},
    {c::kStoreBusy, "The store is busy: another process held its write lock for more than %1 ms"},
    {c::kChangedDuringWait,
     "Another session changed object %1 while the action waited for a program or a peer: nothing of the action was kept"},
    {c::kUnwrittenMerges,
     "Object %1 holds edits that the commit has yet to write: it cannot be dropped from memory before"},
    {c::kWriteWhileReading, "A call that only reads came to write to the store: nothing was written"},
    {c::kUnknownEnquiry, "No enquiry of that name or handle"},
    {c::kMalformedEnquiry, "Enquiry incomplete or inconsistent (operator, value, expression)"},
    // object services: types, relations, people, access, mail, events
    {c::kMethodAlreadyRegistered, "A method is already registered for that type, property and message"},
    {c::kNoSuchProperty, "The object's type has no property of that name"},
    {c::kUnknownType, "The tag names no business type"},
    {c::kBadTypeName, "Type or class name null, empty or longer than 32 characters"},
    {c::kTypeNameTaken, "A type of that name exists for another class"},
    {c::kNotARelationType, "The type is no relation type"},
    {c::kNotAProperty, "The tag names no property"},
    {c::kPropertyValueMismatch, "The value form asked or given differs from the property's value type"},
    {c::kNoPropertyMethod, "The runtime property answers no such message"},
    {c::kNoAttributeForRow, "A stored-attribute property row names no attribute of the type's class"},
    {c::kBadPropertyRow, "Property row with a null name or an unknown kind or value type"},
    {c::kBadMethodMap, "Method map null, without class name, or with an unknown entry code"},
    {c::kRoleNotFound, "The role cannot be read"},
    {c::kNoLoginGroup, "The user has no login group"},
    {c::kUserNotFound, "User not found"},
    {c::kNotOwner, "Not the owner"},
    {c::kNotOwnerOrAdmin, "Not the owner nor an administrator"},
    {c::kNullGroupPart, "A group part is null"},
    {c::kDelegateIsOwner, "A user cannot be his own out-of-office delegate"},
    {c::kGroupDoesNotExist, "The named group does not exist"},
    {c::kOrgNameTaken, "The name is taken: user id, role, group under one parent, or ACL"},
    {c::kOrgBadName, "Null, empty or too long organisation name"},
    {c::kNotAnAcl, "The tag is no access-control list"},
    {c::kUnknownPrivilege, "No privilege of that name or tag"},
    {c::kUnknownAccessorKind, "Accessor kind other than User, Group, Role, Role in Group, World"},
    {c::kNoInboxHook, "No inbox factory registered for the user's inboxes"},
    {c::kNoLogin, "Nobody is logged in, or no such membership to log in as"},
    {c::kUnknownPersonAttr, "Person attribute other than PA1..PA10"},
    {c::kBypassRefused, "The bypass privilege could not be changed"},
    {c::kNotInFolder, "The object is not in the folder"},
    {c::kAlreadyInFolder, "The object is already in the folder"},
    {c::kEndOfFile, "End of file reached by a read"},
    {c::kFileEndOfFile, "A file-service read reached the end of the file"},
    {c::kNotAWorkspaceObject, "The tag's object is not a workspace object"},
    {c::kBadReceiver, "A mail receiver is not a user, group or list, or an address is empty"},
    {c::kBadRange, "An effectivity range text or array is malformed"},
    {c::kNotCheckedOut, "The object is not checked out"},
    {c::kCheckinNotCheckedOut, "The object to check in is not checked out"},
    {c::kCheckedOutByOther, "The object is checked out by another user"},
    {c::kFileNotOpen, "The file is not open in the needed mode"},
    {c::kFileIoFailed, "The operating system refused a file operation"},
    {c::kNoProcessStarter, "No process starter is registered"},
    {c::kUnknownEventType, "No event type of that name"},
    {c::kNoSuchSession, "No export session or transfer mode of that tag"},
    {c::kNotADataset, "The object is not a dataset"},
    {c::kNoUser, "No user given and nobody logged in"},
    {c::kUnknownRemote, "No remote inbox is known for the application guid"},
    {c::kNoDeleteAccess, "No delete access to the object"},
    {c::kNotAQuery, "The tag names no saved query"},
    {c::kNotADatasetType, "The tag names no dataset type"},
    {c::kNotATool, "The tag names no tool"},
    {c::kUnknownRevisionRule, "No revision rule is named %1"},
    {c::kConnectFailed, "No connection to the server could be made"},
    {c::kSocketsNotStarted, "The sockets layer could not be started"},
    {c::kNoNamedReference, "The dataset holds no named reference of that name"},
    {c::kNoPartString, "No part string is known for the dataset"},
    {c::kNotInStructure, "The structure object is not part of a structure"},
    {c::kNotABomWindow, "No open BOM window holds that object"},
    {c::kNoTopLine, "No revision can be the top line of the BOM window"},
    {c::kUnknownLineAttribute, "No BOM line attribute is named %1"},
    {c::kNoEarlierVersion, "The dataset has no earlier version"},
};

// The texts added at run time, by code. As a static inside the function the map is built on first
// use, so it is ready even for a call made while other static objects are still being constructed.
// A std::map also keeps its entries in place when others are inserted, so adding one code does not
// disturb a pointer that text_of gave out for another.
std::map<int, std::string>& added() {
    static std::map<int, std::string> texts;
    return texts;
}

}  // namespace

namespace platform::error_messages {

// Gives the pattern with its placeholders unfilled, or null for an unknown code. The pointer is
// borrowed: for a built-in text it lasts as long as the program, for an added one until that
// code's text is set again or reset() is called. A caller that keeps the text longer must copy it.
const char* text_of(int code) {
    // Added texts come first, which is how one can replace a built-in message without changing the
    // table.
    if (auto it = added().find(code); it != added().end()) return it->second.c_str();
    // A linear scan is enough for a table of this size, and it leaves the rows free to stand in
    // any order.
    for (const Message& message : kSeed)
        if (message.code == code) return message.text;
    // Null, rather than an empty text, marks an unknown code; format() and EMH_get_err_code both
    // depend on the difference.
    return nullptr;
}

// Copies the pattern and replaces each placeholder on the way. For example, "The value %2 of the
// preference %1 cannot be converted" with the texts "P" and "x" becomes "The value x of the
// preference P cannot be converted". Inserted texts are not scanned again, so a "%2" inside one of
// them stays as it is. `texts` may be null, and must otherwise hold at least `text_count` strings.
std::string format(int code, const std::string* texts, int text_count) {
    const char* pattern = text_of(code);
    // The texts are not shown in this case, since there is no pattern to say where they belong.
    if (!pattern) return "error " + std::to_string(code);
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        // Reading p[1] is within bounds even at the last character, where it is the terminating
        // null. One digit is taken, so "%12" is the first text followed by "2". There is no escape
        // for the percent sign: in "%%1" the first "%" is copied and "%1" is then replaced.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '7') {
            const int index = p[1] - '1';
            // A missing text leaves its place empty: "The program %1 ended with status %2" with
            // the single text "tool" gives "The program tool ended with status ".
            if (index < text_count && texts) out += texts[index];
            // Steps onto the digit; the loop's own increment then moves past it.
            ++p;
            continue;
        }
        // Any other character is copied, including a "%" that is not followed by 1 to 7.
        out += *p;
    }
    return out;
}

// Adds a text or replaces the one added before for the same code; a built-in text is hidden, not
// changed. An empty text still counts as known, so format() then gives an empty message instead of
// "error <code>".
void set_text(int code, std::string text) { added()[code] = std::move(text); }

// Codes that had replaced a built-in text get the built-in wording back, and codes known only
// through set_text become unknown again. Pointers obtained from text_of for added texts end here.
void reset() { added().clear(); }

}  // namespace platform::error_messages
