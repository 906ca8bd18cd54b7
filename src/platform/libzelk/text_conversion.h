#pragma once
// The application core's text conversions: a text of the process's own encoding taken up
// once and handed out in UTF-8. The stores and services of this suite keep their texts in
// UTF-8 already, so the conversion is a copy; a caller that puts a text on the wire still
// goes through it, as it would where the process's encoding is another.

// A text taken up for conversion. It refers to the caller's text, which must outlive it.
struct TEXT_string_t {
    const char* native = nullptr;
};

// Takes up the text (null as the empty text). 0, or 990114 stored for a null record.
int TEXT_init_string(const char* native, TEXT_string_t* text);
// The text in UTF-8, as a new SM text freed by the caller. 0, or 1023 stored when memory
// runs out (the output is then null); a null record or output stores 990114.
int TEXT_to_utf8(const TEXT_string_t* text, char** utf8);
