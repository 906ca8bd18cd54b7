#pragma once
// The login cookie of the earlier release's utility library: the identity of a login as
// the one text a child program finds in HTTP_COOKIE.
//
// asString() gives "ZELK=\"<value>\"; path=/;" where the value is the six texts given
// (user, credential, group, role and the two extra texts), in that order, each written as
// two lower-case hex digits per byte and separated by ":". Hex keeps any byte of the
// texts from ending the value or the entry early; a reader splits at ":" and decodes.

#include <string>

class Cookie {
public:
    Cookie(const char* user, const char* credential, const char* group, const char* role, const char* extra1,
           const char* extra2);
    std::string asString() const;

private:
    std::string texts_[6];
};
