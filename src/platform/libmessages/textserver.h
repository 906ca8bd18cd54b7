#pragma once
// The suite's text server: the localised text of a key. The stand-in keeps one table
// of texts, seeded from the shipped texts and changed through the control API; a
// server serves that table whatever text file it is opened on, since both releases
// name their own copy of the same texts.

#include "platform/libbaseclasses/zstring.h"

class TextServer {
public:
    explicit TextServer(const char* file);

    // A new text the caller gives back with free(), or null when the key has no text
    // (or memory ran out: 1023 stored).
    [[nodiscard]] char* text(const char* key) const;
    void free(char* text) const;

    // The text of key into out; true when the key has one. Without a text, out becomes
    // the key itself when keyWhenMissing is set, else the empty text.
    static bool zelkText(const char* key, String& out, bool keyWhenMissing);
};
