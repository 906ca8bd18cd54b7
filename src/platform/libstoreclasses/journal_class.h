#pragma once
// The suite's journal, object form: constructed at a routine's entry, inputs with
// in(), the call mark with call(), outputs with out(), the result with returnValue();
// destruction ends the routine, on every way out. It records only while journalling
// is on, into the same records as the JOURNAL_ functions.

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

class Journal {
public:
    Journal(int module, const char* routine);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void in(tag_t value);
    void in(int value);
    void in(bool value);
    void in(const char* text);
    void in(const date_s& date);
    void in(const void* address);  // an array recorded by its address alone
    void in(int n, const tag_t* values);
    void in(int n, const int* values);
    void in(int n, const bool* values);
    void in(int n, const char* const* values);

    void call();

    void out(const char* name, tag_t value);
    void out(const char* name, int value);
    void out(const char* name, bool value);
    void out(const char* name, const char* text);
    void out(const char* name, const date_s& date);
    void out(const char* name, int n, const tag_t* values);
    void out(const char* name, int n, const int* values);
    void out(const char* name, int n, const bool* values);
    void out(const char* name, int n, const char* const* values);
    void out(const char* name, int n, const date_s* values);

    void returnValue(int value);

private:
    long record_;  // -1 when journalling was off at the start
};
