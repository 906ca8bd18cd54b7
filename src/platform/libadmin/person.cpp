/*
 * Finds a person by comparing the name of each stored instance in creation order, so the cost
 * grows with the number of persons. The match is exact and case-sensitive, only the matching
 * person is loaded, and an unreadable name ends the search with NOT_OK.
 */
#include "platform/libadmin/person.h"

#include <string>

#include "platform/libadmin/admin_internal.h"
#include "platform/libstoreclasses/tag.h"

using namespace platform::admin;

status_t Person::find(const char* name, Person** person) {
    if (!person) return status_t::NOT_OK;
    *person = nullptr;
    const Schema* s = schema();
    if (!s) return status_t::NOT_OK;
    if (!name) return status_t::OK;
    TagList all;
    if (instances(s->person, all)) return status_t::NOT_OK;
    for (tag_t p : all.tags()) {
        std::string text;
        if (read_string(p, s->personName, text)) return status_t::NOT_OK;
        if (text != name) continue;
        POMObject* object = nullptr;
        if (!Tag(p).object("Person", &object).ok()) return status_t::NOT_OK;
        *person = dynamic_cast<Person*>(object);
        return status_t::OK;
    }
    return status_t::OK;
}
