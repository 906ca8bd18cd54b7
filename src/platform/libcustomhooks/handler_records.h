#pragma once
/*
 * The records that cross between the workflow engine and a handler function: what an
 * action or rule handler receives by value and what a rule handler answers. The site
 * customisation library defines handlers of its own, and it cannot see the engine's
 * headers, so the shared records live here; the engine's public epm_types.h includes
 * this header and adds the rest of its public types.
 *
 * Plain C, so that handlers may be written in C as well as C++. The fields keep the
 * suite's order with native types: tags and ints are 32 bits, pointers are native and
 * the compiler pads. Handlers read fields by name (and arguments through the cursor),
 * never by byte offset.
 */

#ifdef __cplusplus
#include "platform/libbaseclasses/tag_t.h"
#include <cstdint>
#else
#include <stdint.h>
typedef uint32_t tag_t;
#endif

/* Task states; a suspended task keeps its state with EPM_suspended added. */
typedef enum EPM_state_e {
    EPM_unassigned = 1,
    EPM_pending = 2,
    EPM_started = 4,
    EPM_completed = 8,
    EPM_skipped = 16,
    EPM_aborted = 32,
    EPM_suspended = 128
} EPM_state_e;

/* The answer of a rule handler, and of a business rule under its quorum. */
typedef enum EPM_decision_e {
    EPM_nogo = 0,
    EPM_undecided = 1,
    EPM_go = 2
} EPM_decision_e;

/* One argument of a handler: always text, one value. */
typedef struct EPM_argument_entry_s {
    int32_t value_type;  /* 2008: text */
    int32_t value_count; /* 1 */
    char* text;          /* inside the same block as the list */
} EPM_argument_entry_s;

/*
 * A handler's arguments: one block holding this header, `count` entries, a spare word
 * and the texts, freed with one SM_free. The engine hands it over with the cursor at
 * 0; a reader takes entries[cursor].text and advances the cursor while it is below the
 * count, and past the end there is no further argument.
 */
typedef struct ZELK_argument_list_s {
    int32_t cursor;
    int32_t count;
    EPM_argument_entry_s* entries;
    void* reserved; /* never written */
} ZELK_argument_list_s;

/* What an action handler receives. It answers 0, or an error code it has stored. */
typedef struct EPM_action_message_s {
    tag_t task;
    int32_t action; /* an EPM_action_e code as the caller gave it */
    EPM_state_e proposed_state;
    ZELK_argument_list_s* arguments; /* null when the handler has no arguments */
    tag_t data;                      /* the caller's data tag, passed through */
} EPM_action_message_s;

/* What a rule handler receives. It answers an EPM_decision_e. */
typedef struct EPM_rule_message_s {
    tag_t task;
    int32_t proposed_action; /* the EPM_action_e code whose precondition is checked */
    ZELK_argument_list_s* arguments; /* null when the handler has no arguments */
    tag_t tag;                       /* the data word given to the check, passed through */
} EPM_rule_message_s;
