#pragma once
// A person: the human behind one or more user accounts, with a name and the attributes
// PA1..PA10 (PA9 holds the e-mail address).

#include "platform/libbaseclasses/status.h"
#include "platform/libstoreclasses/pom_object.h"

class Person : public POMObject {
public:
    static const char* pomClassName() { return "Person"; }
    // The first person of that name; OK with null when there is none.
    [[nodiscard]] static status_t find(const char* name, Person** person);
};
