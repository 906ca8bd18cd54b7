#pragma once
// C forms of the workspace-object services. Each returns 0 or a code it has stored.

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

inline constexpr int WSO_name_size_c = 128;
inline constexpr int WSO_desc_size_c = 240;
inline constexpr int WSO_type_size_c = 32;
inline constexpr int WSO_date_size_c = 21;
inline constexpr int WSO_status_size_c = 128;

// The description of a workspace object. Dates are texts ("YYYY/MM/DD HH:MM:SS", empty
// for none); release_status joins the names of the object's statuses with ","; state is
// "Reserved" while the object is checked out, else "Released" when it carries a status,
// else "Working". The
// stand-in keeps no revision counts, archive or backup copies, freezing or replica sites:
// revision and revision_limit are 0, archive_date and backup_date empty, is_frozen 0 and
// owning_site empty (the object is owned here).
struct WSOM_description_t {
    char name[WSO_name_size_c + 1];
    char description[WSO_desc_size_c + 1];
    char type[WSO_type_size_c + 1];
    char owner[WSO_name_size_c + 1];
    char owning_group[WSO_name_size_c + 1];
    char appl[WSO_type_size_c + 1];
    char created[WSO_date_size_c + 1];
    char modified[WSO_date_size_c + 1];
    char last_modifying_user[WSO_name_size_c + 1];  // the user id, "" when unknown
    char release_date[WSO_date_size_c + 1];
    char release_status[WSO_status_size_c + 1];
    char id[WSO_name_size_c + 1];
    int revision;
    int revision_limit;
    char archive_date[WSO_date_size_c + 1];
    char backup_date[WSO_date_size_c + 1];
    int is_frozen;
    int is_reserved;
    char revision_id[WSO_type_size_c + 1];
    char owning_site[WSO_name_size_c + 1];
    char state[WSO_type_size_c + 1];
};

// Name cut to 32 characters, always terminated.
int WSOM_ask_name(tag_t object, char name[33]);
// Business type name, cut to 32 characters.
int WSOM_ask_object_type(tag_t object, char type[33]);
// The release statuses the object carries, in its order: a new SM array of records (null
// for none), the status name (cut to 32 characters) first, its release date last (the
// null date when it has none).
struct WSOM_status_t {
    char status_name[33];
    tag_t status;
    date_s date_released;
};
int WSOM_ask_status(tag_t object, int* count, WSOM_status_t** statuses);
// The id text: "item_id/revision_id" for a revision, the item id for an item, else the name.
int WSOM_ask_object_id_string(tag_t object, char** id);
int WSOM_describe(tag_t object, WSOM_description_t* description);
// The workspace objects that refer to the object, up to `levels` levels up (-1: no
// limit), as the object's where-referenced walk finds them (each object once), in the
// walk's order: per entry its level (1 for a direct referrer), the object and the name of
// the relation through which it refers (the empty text for references held in stored
// attributes). After them, at level 1, the primaries of the relations that hold the
// object as secondary, in relation order, each with its relation's type name. Three new
// SM arrays (the relation array one block with its texts), null when nothing refers. 0 or
// a stored code.
int WSOM_where_referenced(tag_t object, int levels, int* count, int** levelOf, tag_t** referrers,
                          char*** relations);

// Setters on a new or locked workspace object; the caller saves. The type by name: its
// text, and the business type of that name when there is one (WorkspaceObject::setType).
int WSOM_set_object_type(tag_t object, const char* type);
int WSOM_set_description(tag_t object, const char* description);
