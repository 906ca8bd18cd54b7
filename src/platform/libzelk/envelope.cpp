/*
 * Builds mail envelopes as stored folders and turns them into recorded mails. Receivers are
 * checked for their kind when added, but are expanded into user ids and addresses at sending, so a
 * mail reflects the groups and lists as they are then. Sending first gathers everything that can
 * fail, then leaves a finished copy with the store's commit, which appends it to one process-wide
 * list. The MAIL_ functions load the envelope by tag, call the matching method and turn its status
 * into the last stored code.
 */
#include "platform/libzelk/envelope.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libbaseclasses/result_code.h"

// areYouA compares the address of this variable, not its value, so the identity test does not
// depend on what number it holds.
int Envelope::object_class_id = 0;

namespace {

// The list is built on first use. Committed mails are appended to it, reset() empties it and
// sent_mail() exposes it.
std::vector<platform::control::SentMail>& sent() {
    static std::vector<platform::control::SentMail> mail;
    return mail;
}

status_t fail(int code) {
    ERROR_store(3, code);
    return status_t::NOT_OK;
}

enum class ReceiverKind { kNone, kUser, kGroup, kList };

// A yes-or-no probe: a failed lookup counts as "no", and the error it stored is taken off the
// stack again so that the caller does not see a failure that is none.
bool descends(int classId, const char* ancestor) {
    int ancestorId = 0;
    if (POM_class_id_of_class(ancestor, &ancestorId) != 0) {
        ERROR_store_forget_last_error();
        return false;
    }
    bool answer = false;
    if (POM_is_descendant(ancestorId, classId, &answer) != 0) {
        ERROR_store_forget_last_error();
        return false;
    }
    return answer;
}

// A mail list is any object whose class keeps "listOfMembers".
const POMAttributeDefinition* members_of(int classId) {
    POMClass* cls = POM_find_class(classId);
    return cls ? cls->findAttribute("listOfMembers") : nullptr;
}

// The order decides for a class that fits several kinds: one that descends from Group and also has
// "listOfMembers" is treated as a group.
ReceiverKind kind_of(tag_t receiver) {
    int classId = 0;
    if (POM_class_of_instance(receiver, &classId) != 0) return ReceiverKind::kNone;
    if (descends(classId, "User")) return ReceiverKind::kUser;
    if (descends(classId, "Group")) return ReceiverKind::kGroup;
    if (members_of(classId) != nullptr) return ReceiverKind::kList;
    return ReceiverKind::kNone;
}

// Expands one receiver into user ids and addresses; lists may hold lists, and each
// object is expanded once, so lists that contain each other end.
struct Expansion {
    // Unique ids, in the order in which the expansion first meets them.
    std::vector<std::string> users;
    // Addresses are gathered as found, without a check for duplicates: those from text lists
    // first, then the envelope's own external ones.
    std::vector<std::string> addresses;
    // Holds users, groups and lists alike, marked on entry to expand().
    std::set<tag_t> seen;

    // A linear search rather than a set, because the order of the ids is kept.
    void addUserId(const std::string& id) {
        for (const auto& u : users) {
            if (u == id) return;
        }
        users.push_back(id);
    }

    bool user(tag_t tag) {
        char* id = nullptr;
        if (SA_ask_user_identifier(tag, &id) != 0) return false;
        addUserId(id ? id : "");
        SM_free(id);
        return true;
    }

    // The members found are membership objects, so each is followed to its user, and a membership
    // without a user is skipped. The first failure ends the loop, but the array is still freed. A
    // user who belongs to two groups is reached twice, and the second visit ends at the seen
    // check.
    bool group(tag_t tag) {
        int n = 0;
        tag_t* members = nullptr;
        if (SA_find_groupmembers_by_group(tag, &n, &members) != 0) return false;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            tag_t u = 0;
            ok = SA_ask_groupmember_user(members[i], &u) == 0 && (u == 0 || expand(u));
        }
        SM_free(members);
        return ok;
    }

    // The attribute's kind decides what the list holds: tags are expanded in turn, texts are taken
    // as addresses. Null member tags are skipped. The lookup of the attribute relies on expand()
    // having classified the object as a list.
    bool list(tag_t tag) {
        int classId = 0;
        if (POM_class_of_instance(tag, &classId) != 0) return false;
        const POMAttributeDefinition* def = members_of(classId);
        if (def->isTag()) {
            int n = 0;
            tag_t* members = nullptr;
            if (POM_ask_attr_tags(tag, def->pomId(), &n, &members) != 0) return false;
            bool ok = true;
            for (int i = 0; i < n && ok; ++i) ok = members[i] == 0 || expand(members[i]);
            SM_free(members);
            return ok;
        }
        // A list of texts holds outside addresses.
        POMObject* object = nullptr;
        if (!Tag(tag).object(&object).ok()) return false;
        auto* texts = dynamic_cast<POMStringList*>(object->holderFor(def->pomId()));
        // A holder of another type adds nothing, and the expansion goes on.
        if (texts == nullptr) return true;
        int n = 0;
        char** values = nullptr;
        if (!texts->getValues(&n, &values).ok()) return false;
        // Each text is copied into a std::string before the array is released.
        for (int i = 0; i < n; ++i) addresses.push_back(values[i]);
        SM_free(values);
        return true;
    }

    bool expand(tag_t tag) {
        // The tag is marked before its members are visited. If list A holds B and B holds A, the
        // inner expand(A) finds the mark and returns true, so both lists finish normally.
        if (!seen.insert(tag).second) return true;
        switch (kind_of(tag)) {
        case ReceiverKind::kUser: return user(tag);
        case ReceiverKind::kGroup: return group(tag);
        case ReceiverKind::kList: return list(tag);
        case ReceiverKind::kNone: break;
        }
        // Reached for list members as well as direct receivers, so one unsuitable member deep in a
        // list makes the whole sending fail.
        ERROR_store(3, platform::codes::kBadReceiver);
        return false;
    }
};

// The output is written only on success; a workspace object of another class gives kWrongClass.
int load_envelope(tag_t tag, Envelope** out) {
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(tag, &wso)) return code;
    auto* env = dynamic_cast<Envelope*>(wso);
    if (env == nullptr) return ERROR_store(3, platform::codes::kWrongClass);
    *out = env;
    return 0;
}

}  // namespace

Envelope::Envelope() {
    // Ties each holder to its stored attribute by name, so these names must match the attributes
    // of the class.
    bindHolders(pomClassName(), {{&receivers_, "listOfReceivers"},
                                 {&external_, "external_receivers"},
                                 {&mail_subject_, "mail_subject"},
                                 {&mail_body_, "mail_body"}});
}

Envelope::~Envelope() { delete receiver_set_; }

bool Envelope::areYouA(const int* id) const { return id == &object_class_id || Folder::areYouA(id); }

bool Envelope::areYouA(const char* cls) const {
    return (cls != nullptr && std::strcmp(cls, "Envelope") == 0) || Folder::areYouA(cls);
}

// Up to registration a failed object is simply deleted; once registered, it is given up through
// unload() instead. The output stays null on every failure.
status_t Envelope::createInstance(const char* subject, const char* text, Envelope** out) {
    if (out == nullptr) return fail(platform::codes::kBadArgument);
    *out = nullptr;
    platform::workspace::initialize_classes();
    auto* env = new Envelope;
    if (!env->create().ok()) {
        delete env;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(env);
    if (!env->setSubject(subject).ok() || !env->setText(text).ok()) {
        (void)env->unload();
        return status_t::NOT_OK;
    }
    *out = env;
    return status_t::OK;
}

// The subject doubles as the object's name, and the body likewise as its description. A null
// subject is stored as an empty text, while setName receives the null itself.
status_t Envelope::setSubject(const char* subject) {
    status_t s = mail_subject_.assign(subject ? subject : "");
    if (s.ok()) s = setName(subject);
    return s;
}

status_t Envelope::setText(const char* text) {
    status_t s = mail_body_.assign(text ? text : "");
    if (s.ok()) s = setDescription(text);
    return s;
}

std::string Envelope::subject() const {
    std::string out;
    (void)mail_subject_.getValue(out);
    return out;
}

std::string Envelope::text() const {
    std::string out;
    (void)mail_body_.getValue(out);
    return out;
}

status_t Envelope::addReceiver(POMObject* receiver, bool /*flag*/) {
    if (receiver == nullptr) return fail(platform::codes::kBadArgument);
    return addReceiver(receiver->tag());
}

// Only the receiver itself is examined here; the members of a group or list are first looked at by
// send(). Adding a receiver twice succeeds and changes nothing.
status_t Envelope::addReceiver(tag_t receiver) {
    if (receiver == 0 || kind_of(receiver) == ReceiverKind::kNone) {
        return fail(platform::codes::kBadReceiver);
    }
    if (receivers_.index(receiver) >= 0) return status_t::OK;
    return receivers_.append(receiver);
}

status_t Envelope::addExternalReceiver(const char* address) {
    if (address == nullptr || *address == '\0') return fail(platform::codes::kBadReceiver);
    if (external_.index(address) >= 0) return status_t::OK;
    return external_.append(address);
}

// Each call deletes the set of the call before, so a pointer from an earlier call must not be
// kept. Receivers that cannot be loaded are left out and their errors dropped. If none loads, the
// empty set is still kept for later deletion while the caller gets null.
const Set* Envelope::receivers() {
    delete receiver_set_;
    receiver_set_ = nullptr;
    TagList tags;
    if (!receivers_.getValues(tags).ok() || tags.size() == 0) return nullptr;
    auto* set = new Set(32);
    for (tag_t tag : tags.tags()) {
        POMObject* object = nullptr;
        if (Tag(tag).object(&object).ok()) {
            set->add(object);
        } else {
            ERROR_store_forget_last_error();
        }
    }
    receiver_set_ = set;
    return set->size() > 0 ? set : nullptr;
}

// Expansion, addresses and contents are all read before the mail is built, so a failure in any of
// them returns with nothing queued.
status_t Envelope::send(bool flag) {
    Expansion expansion;
    TagList tags;
    status_t s = receivers_.getValues(tags);
    if (!s.ok()) return s;
    for (tag_t tag : tags.tags()) {
        if (!expansion.expand(tag)) return status_t::NOT_OK;
    }
    int n = 0;
    char** addresses = nullptr;
    s = external_.getValues(&n, &addresses);
    if (!s.ok()) return s;
    for (int i = 0; i < n; ++i) expansion.addresses.push_back(addresses[i]);
    SM_free(addresses);
    TagList contents;
    s = this->contents(contents);
    if (!s.ok()) return s;

    // A self-contained copy: the step run at commit does not touch the envelope, so edits made to
    // it after this call do not reach the mail.
    platform::control::SentMail mail;
    mail.envelope = tag();
    mail.subject = subject();
    mail.body = text();
    mail.users = std::move(expansion.users);
    mail.addresses = std::move(expansion.addresses);
    mail.contents = contents.tags();
    mail.sendFlag = flag;
    // Mail cannot be called back: it leaves once the action that sends it has committed,
    // and not at all when the action rolls back.
    platform::store::after_commit([mail = std::move(mail)]() mutable { sent().push_back(std::move(mail)); });
    // Success means that the mail is waiting for the commit; sent_mail() does not show it before
    // then.
    return status_t::OK;
}

int MAIL_create_envelope(const char* subject, const char* body, tag_t* envelope) {
    if (envelope == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *envelope = 0;
    Envelope* env = nullptr;
    if (!Envelope::createInstance(subject, body, &env).ok()) return platform::last_code();
    *envelope = env->tag();
    return 0;
}

int MAIL_add_envelope_receiver(tag_t envelope, tag_t receiver) {
    Envelope* env = nullptr;
    if (int code = load_envelope(envelope, &env)) return code;
    if (!env->addReceiver(receiver).ok()) return platform::last_code();
    return 0;
}

int MAIL_add_external_receiver(tag_t envelope, int /*reserved*/, const char* address) {
    Envelope* env = nullptr;
    if (int code = load_envelope(envelope, &env)) return code;
    if (!env->addExternalReceiver(address).ok()) return platform::last_code();
    return 0;
}

// Mails sent through this form are recorded with the flag false; a caller that needs it true uses
// Envelope::send.
int MAIL_send_envelope(tag_t envelope) {
    Envelope* env = nullptr;
    if (int code = load_envelope(envelope, &env)) return code;
    if (!env->send(false).ok()) return platform::last_code();
    return 0;
}

namespace platform::mail {
// Empties the recorded mails; one still waiting for its commit is not in the list yet and is not
// affected.
void reset() { sent().clear(); }
}  // namespace platform::mail

namespace platform::control {
// A reference to the live list, not a snapshot: later commits and resets show through it.
const std::vector<SentMail>& sent_mail() { return sent(); }
}  // namespace platform::control
