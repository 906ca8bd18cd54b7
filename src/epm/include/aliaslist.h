#pragma once
// AliasList: a named list of mail recipient texts (user ids, names of other alias lists,
// or addresses the mailer understands), stored as "ZelkAliasList" with its name in
// `alName` (at most 32 characters) and the texts in `listOfMembers` (at most 240
// characters each), in the order they were added. Templates name alias lists among their
// late-notification recipients and ad-hoc signoff lists; the notification handlers
// expand them. Unlike a distribution list it is no workspace object: a name and texts.
//
// The engine's class initialisation leaves this class to the suite; the lookups set it up
// themselves. Changes need a new or locked list and are saved by the caller.

#include <cstdio>
#include <string>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

class AliasList : public EPMPersistentClass<AliasList, POMAppObject> {
    using Pattern = EPMPersistentClass<AliasList, POMAppObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "ZelkAliasList";
    static constexpr const char* kSourceUnit = "aliaslist";
    // Save, refresh and destroy are the persistent object's own; destroy deletes the list
    // from the database.
    static constexpr bool kInheritsLifecycle = true;

    // The class's identity (its address) and its restored definition.
    inline static int& aliasListClassId = Pattern::object_class_id;
    inline static POMClass*& aliasListDefinition = Pattern::pomClassDefinition;

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "ZelkAliasList" is not declared.
    using Pattern::initializeClass;

    ~AliasList() override;
    AliasList(const AliasList&) = delete;
    AliasList& operator=(const AliasList&) = delete;

    // A new, empty list of that name, not saved. NOT_OK with `list` null and nothing left
    // behind when it cannot be made or the name is refused (longer than 32: 990106).
    [[nodiscard]] static status_t createInstance(const char* name, AliasList** list);
    // The first stored list (creation order) whose name is exactly `name`; 0 and OK when
    // none has it. NOT_OK (the cause on the error stack) when the lookup cannot run;
    // `list` is 0 then.
    [[nodiscard]] static status_t find(const char* name, tag_t* list);
    // Every alias list, loaded: those in memory already first, then the others, each in
    // creation order; a new collection the caller deletes (not its elements). Null when
    // there is none, and null with the code stored when the lists cannot be asked for.
    static Collection* extent();

    // Names the list and removes every member. NOT_OK when the name is refused or a
    // member cannot be removed.
    [[nodiscard]] status_t initialize(const char* name);

    // The number of member texts.
    int length() const;
    // The member texts in the order they were added: `count` and a new SM array of new SM
    // texts (null when there are none), each text and the array the caller's. NOT_OK
    // (the cause on the error stack) when the stored list cannot be read.
    [[nodiscard]] status_t entries(int* count, char*** texts) const;
    // The same without the count; null when there are none or they cannot be read.
    char** entries() const;
    // The member texts as a collection of CollectibleChars kept with the list and owned
    // by it, until the list's values are read again; null for an empty list.
    OrderedCollection* members() const;

    // Adds the text at the end (990106 for a text longer than 240 characters), or removes
    // it (its first occurrence); the kept collection follows.
    [[nodiscard]] status_t append(const char* text);
    [[nodiscard]] status_t remove(const char* text);
    [[nodiscard]] status_t removeAll();

    // The stored name ("" when it has none or cannot be read); valid until the next call
    // on this list.
    const char* name() const override;
    // Renames the list (nothing changes when the name is the same); the new name, or null
    // when the store refuses it (the code is stored).
    const char* name(const char* newName);

    // "AliasList  '<name>': ", the members, and an empty line.
    void printSelf(FILE* file) const override;
    // " This AliasList is EMPTY. " or the size and one line per member.
    void printContents(FILE* file) const;

    // Only this class's own identity is answered.
    bool areYouA(const int* id) const override { return id == &aliasListClassId; }
    using Pattern::areYouA;

protected:
    AliasList() { (void)bindPomDefinition(); }

private:
    void dropMembers() const;
    // The texts may be others once the object layer gave the list other values.
    void forgetDerived() { dropMembers(); }

    POMString al_name_{32};
    POMStringList list_of_members_{240};
    // Built on first demand; holds one new CollectibleChars per stored text.
    mutable OrderedCollection* members_ = nullptr;
    mutable std::string name_text_;

    static constexpr EPMAttributeBinding<AliasList> kAttributes[] = {
        {"alName", &EPM_holder<&AliasList::al_name_>},
        {"listOfMembers", &EPM_holder<&AliasList::list_of_members_>},
    };
};
