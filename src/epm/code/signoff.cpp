// The signoff class: its stored attributes under the release-level access application,
// creation and initialisation, decisions, comments, origin, assignee and names, the task
// that holds it, delegation and surrogates. So far the class itself is built (binding,
// copies, the caches a refresh drops); its operations are placeholders.

#include "epm/include/signoff.h"

#include "epm/code/epm_handler_placeholder.h"

// ---- construction ----

Signoff::Signoff() { (void)bindPomDefinition(); }

Signoff::Signoff(const Signoff& other) : Pattern(other) { *this = other; }

Signoff& Signoff::operator=(const Signoff& other) {
    if (this == &other) return *this;
    Pattern::operator=(other);
    for (const EPMAttributeBinding<Signoff>& row : kAttributes) {
        POMAttribute& mine = row.holder(*this);
        mine = row.holder(const_cast<Signoff&>(other));
        // The copied holders carry the values but belong to no object yet.
        (void)mine.pomInstance(this);
    }
    cachedSignoffType = other.cachedSignoffType;
    cachedTask = other.cachedTask;
    passwordVerified = other.passwordVerified;
    return *this;
}

Signoff::~Signoff() = default;

status_t Signoff::refreshMembers(int /*lock*/) {
    // What the stored values decided is read again after the refresh.
    cachedSignoffType = SIGNOFF_type_unknown;
    cachedTask = nullptr;
    return status_t::OK;
}

// ---- creation ----

status_t Signoff::createInstance(GroupMember* /*member*/, Signoff** out, ResourcePool* /*pool*/) {
    // PLACEHOLDER(signoff)
    *out = nullptr;
    return EPM__method_not_built_status("Signoff::createInstance");
}

status_t Signoff::initialize(GroupMember* /*member*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::initialize");
}

status_t Signoff::initialize(ResourcePool* /*pool*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::initialize");
}

// ---- texts ----

void Signoff::printSelf(FILE* /*stream*/) const {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::printSelf");
}

char* Signoff::asString() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::asString");
    return nullptr;
}

char* Signoff::dump() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::dump");
    return nullptr;
}

void Signoff::decisionAsString(String& text) {
    // PLACEHOLDER(signoff)
    (void)text.assign("");
    (void)EPM__method_not_built("Signoff::decisionAsString");
}

char* Signoff::decisionDateString(int /*dateOnly*/) {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::decisionDateString");
    return nullptr;
}

// ---- decision, date, comments, accessor ----

int Signoff::decision() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::decision");
    return 0;
}

status_t Signoff::decision(int /*value*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::decision");
}

status_t Signoff::decision(int /*value*/, const char* /*password*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::decision");
}

Date Signoff::decisionDate() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::decisionDate");
    return Date(date_s{});
}

status_t Signoff::decisionDate(date_s /*date*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::decisionDate");
}

status_t Signoff::timeStamp() {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::timeStamp");
}

status_t Signoff::getComments(String& comments) {
    // PLACEHOLDER(signoff)
    (void)comments.assign("");
    return EPM__method_not_built_status("Signoff::getComments");
}

const char* Signoff::OLD_comments() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::OLD_comments");
    return nullptr;
}

status_t Signoff::comments(const char* /*text*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::comments");
}

status_t Signoff::setComments(const String& /*text*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::setComments");
}

status_t Signoff::accessor(unsigned int /*user*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::accessor");
}

tag_t Signoff::accessorTag() const {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::accessorTag");
    return 0;
}

status_t Signoff::reset() {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::reset");
}

// ---- origin ----

status_t Signoff::getOriginType(int* type, bool* isNull) {
    // PLACEHOLDER(signoff)
    *type = SIGNOFF_origin_unknown;
    if (isNull != nullptr) *isNull = false;
    return EPM__method_not_built_status("Signoff::getOriginType");
}

status_t Signoff::OLD_origin(int* type, bool* isNull) {
    // PLACEHOLDER(signoff)
    *type = SIGNOFF_origin_unknown;
    if (isNull != nullptr) *isNull = false;
    return EPM__method_not_built_status("Signoff::OLD_origin");
}

bool Signoff::fromAddressList() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::fromAddressList");
    return false;
}

status_t Signoff::setOriginType(int /*type*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::setOriginType");
}

tag_t Signoff::getOriginTag() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::getOriginTag");
    return 0;
}

tag_t Signoff::originProfileTag() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::originProfileTag");
    return 0;
}

status_t Signoff::setOrigin(tag_t /*origin*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::setOrigin");
}

status_t Signoff::origin(int /*type*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::origin");
}

status_t Signoff::originProfile(ResourcePool* /*pool*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::originProfile");
}

status_t Signoff::originProfile(AliasList* /*list*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::originProfile");
}

status_t Signoff::originProfile(tag_t /*origin*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::originProfile");
}

POMObject* Signoff::getOrigin() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::getOrigin");
    return nullptr;
}

POMObject* Signoff::OLD_originProfile() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::OLD_originProfile");
    return nullptr;
}

int Signoff::getProfile(unsigned int* profile) {
    // PLACEHOLDER(signoff)
    *profile = 0;
    return EPM__method_not_built("Signoff::getProfile");
}

// ---- assignee and names ----

GroupMember* Signoff::member() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::member");
    return nullptr;
}

ResourcePool* Signoff::resourcePool() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::resourcePool");
    return nullptr;
}

POMObject* Signoff::signoffMember() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::signoffMember");
    return nullptr;
}

tag_t Signoff::signoffMemberTag() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::signoffMemberTag");
    return 0;
}

signoff_type_e Signoff::signoffType() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::signoffType");
    return SIGNOFF_type_unknown;
}

User* Signoff::signoffUser() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::signoffUser");
    return nullptr;
}

Role* Signoff::signoffRole() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::signoffRole");
    return nullptr;
}

Group* Signoff::signoffGroup() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::signoffGroup");
    return nullptr;
}

status_t Signoff::userName(String& name) {
    // PLACEHOLDER(signoff)
    (void)name.assign("");
    return EPM__method_not_built_status("Signoff::userName");
}

void Signoff::roleName(String& name) {
    // PLACEHOLDER(signoff)
    (void)name.assign("");
    (void)EPM__method_not_built("Signoff::roleName");
}

void Signoff::groupName(String& name) {
    // PLACEHOLDER(signoff)
    (void)name.assign("");
    (void)EPM__method_not_built("Signoff::groupName");
}

void Signoff::assigneeName(String& name) {
    // PLACEHOLDER(signoff)
    (void)name.assign("");
    (void)EPM__method_not_built("Signoff::assigneeName");
}

status_t Signoff::isMineToPerform(tag_t /*user*/, bool* answer) {
    // PLACEHOLDER(signoff)
    *answer = false;
    return EPM__method_not_built_status("Signoff::isMineToPerform");
}

// ---- task link ----

void Signoff::task(EPMTask* /*task*/) {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::task");
}

EPMTask* Signoff::task() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::task");
    return nullptr;
}

status_t Signoff::taskRefresh() {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::taskRefresh");
}

// ---- delegation and surrogates ----

status_t Signoff::delegate(GroupMember* /*member*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::delegate");
}

status_t Signoff::delegate(ResourcePool* /*pool*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::delegate");
}

status_t Signoff::delegateIt(signoff_type_e /*kind*/, POMObject* /*assignee*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::delegateIt");
}

status_t Signoff::getGroupMemberFromUser(tag_t /*user*/, GroupMember*& member) {
    // PLACEHOLDER(signoff)
    member = nullptr;
    return EPM__method_not_built_status("Signoff::getGroupMemberFromUser");
}

#if !WF_RELEASE9
GroupMember* Signoff::activeSurrogate() {
    // PLACEHOLDER(signoff)
    (void)EPM__method_not_built("Signoff::activeSurrogate");
    return nullptr;
}

status_t Signoff::setSurrogate(GroupMember* /*surrogate*/) {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::setSurrogate");
}

status_t Signoff::releaseSurrogate() {
    // PLACEHOLDER(signoff)
    return EPM__method_not_built_status("Signoff::releaseSurrogate");
}
#endif
