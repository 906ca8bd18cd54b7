#include "epm/code/epm_relation_types.hxx"

#include <cstring>

#include "platform/libsysbase/undo.h"
#include "platform/libzelkcore/relation.h"

namespace {

// Type names have at most 32 characters.
constexpr std::size_t kNameSize = 33;
// The template side uses a handful of relation types; a name beyond the last slot still
// works, it is only not kept.
constexpr int kSlots = 8;

struct Slot {
    char name[kNameSize];
    tag_t type;  // 0: the slot is free
};

// Plain static storage: the undo buffer restores a slot byte for byte, so a slot must
// hold nothing that owns memory.
Slot slots[kSlots];

Slot* kept(const char* name) {
    for (Slot& slot : slots)
        if (slot.type != 0 && std::strcmp(slot.name, name) == 0) return &slot;
    return nullptr;
}

Slot* free_slot() {
    for (Slot& slot : slots)
        if (slot.type == 0) return &slot;
    return nullptr;
}

void keep(const char* name, tag_t type) {
    if (std::strlen(name) >= kNameSize) return;
    Slot* slot = free_slot();
    if (slot == nullptr) return;
    // Recorded before the write, so that a rollback past this lookup empties the slot.
    UNDO_save_bytes(slot, sizeof *slot);
    std::strncpy(slot->name, name, kNameSize - 1);
    slot->name[kNameSize - 1] = '\0';
    slot->type = type;
}

}  // namespace

status_t EPM__find_relation_type(const char* name, tag_t* type) {
    *type = 0;
    if (name == nullptr) return status_t::NOT_OK;
    if (const Slot* slot = kept(name)) {
        *type = slot->type;
        return status_t::OK;
    }
    tag_t found = 0;
    if (GRM_find_relation_type(name, &found) != 0 || found == 0) return status_t::NOT_OK;
    keep(name, found);
    *type = found;
    return status_t::OK;
}
