#pragma once
// Odds and ends of the suite's application core: obsolete-function notices, argument
// parsing and the command line.

inline constexpr int ITK_ok = 0;

// Writes to the system log the notice
//   "NOTICE: <old> is obsolete since <since> and will be removed in <removal>; use <new> instead.\n"
// and has no other effect.
void ZELK_obsolete_message(const char* since, const char* removal, const char* old_name, const char* new_name);

// Splits a handler argument. "-name=value" gives the name (without "-") and the value
// (everything after the first "=", possibly empty); "-name" gives the name and a null
// value. Both outputs are new SM texts (SM_free). Anything else (null, no leading
// "-", an empty name) stores and returns 990001; allocation failure stores and
// returns 1023. On failure both outputs are null.
int ITK_ask_argument_named_value(const char* argument, char** name, char** value);

// Looks for a switch among the process's command-line arguments (the program name
// excluded), in order. "-h" finds the argument "-h" (value: empty text) or "-h=x"
// (value "x"); a switch that ends with "=", such as "-u=", finds "-u=x" (value "x").
// The value is a new SM text, null when the switch is absent. Returns 0, or stores and
// returns 1023 when the value cannot be allocated.
int ITK_ask_cli_argument(const char* switch_text, char** value);

// True for an optional "+" or "-" followed by at least one digit and nothing else.
bool is_integer(const char* text);
