#pragma once
// Mail envelopes: a folder whose contents travel with the mail, with a subject, a body,
// receivers (users, groups, mail lists) and outside addresses. Sending hands the mail to
// the mail recorder (platform::control::sent_mail), receivers expanded to users.

#include "platform/libbaseclasses/collections.h"
#include "platform/libzelk/folder.h"

class Envelope : public Folder {
public:
    static int object_class_id;
    static const char* pomClassName() { return "Envelope"; }
    static POMObject* constructor() { return new Envelope; }

    // A new envelope, locked by its creator.
    [[nodiscard]] static status_t createInstance(const char* subject, const char* text, Envelope** out);

    Envelope();
    ~Envelope() override;
    const char* className() const override { return "Envelope"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    [[nodiscard]] status_t setSubject(const char* subject);
    [[nodiscard]] status_t setText(const char* text);
    std::string subject() const;
    std::string text() const;

    // A user, a group or a mail list (an object with members); each at most once. The
    // flag is reserved (false).
    [[nodiscard]] status_t addReceiver(POMObject* receiver, bool flag = false);
    [[nodiscard]] status_t addReceiver(tag_t receiver);
    [[nodiscard]] status_t addExternalReceiver(const char* address);
    // The receivers as loaded objects, in the order added; null when there is none. The
    // set belongs to the envelope.
    const Set* receivers();
    // Records the mail; the flag is recorded with it.
    [[nodiscard]] status_t send(bool flag);

private:
    POMTagList receivers_;
    POMStringList external_;
    POMString mail_subject_;
    POMString mail_body_;
    Set* receiver_set_ = nullptr;
};

// C forms; each returns 0 or a code it has stored.
// A new envelope (new and locked); the caller saves it.
int MAIL_create_envelope(const char* subject, const char* body, tag_t* envelope);
int MAIL_add_envelope_receiver(tag_t envelope, tag_t receiver);
// The second argument is reserved (0).
int MAIL_add_external_receiver(tag_t envelope, int reserved, const char* address);
int MAIL_send_envelope(tag_t envelope);

namespace platform::mail {
void reset();
}  // namespace platform::mail
