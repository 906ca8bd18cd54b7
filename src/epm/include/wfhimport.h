#pragma once
// The reader of the release-progression file: the ordered, comma-separated list of
// release-status names through which objects of one type may progress.

class WFHImport {
public:
    WFHImport() = default;
    ~WFHImport() = default;
    WFHImport& operator=(const WFHImport&) { return *this; }

    // texts[0] is the file path, texts[1] the type name, texts[2] (read when count > 2) a
    // second name tried when the first has no entry; names match without case. Answers
    // the list of the last matching entry, a copy the caller frees with SM_free (an empty
    // list value gives an empty text). Null below two texts (nothing stored); null with
    // 33105 stored when the file cannot be loaded, with 33110 and the first name when
    // neither name has an entry.
    static char* import(int count, const char* const* texts);
};
