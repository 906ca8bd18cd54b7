#pragma once
// Control API (texts): for tests and fixtures only, never for the engine.

namespace platform::control {

// Back to the shipped texts: every text set is dropped, every text removed returns.
void reset_texts();
// Gives key this text (a null text sets the empty text).
void set_text(const char* key, const char* text);
// Takes the key's text away, so that lookups find none.
void remove_text(const char* key);

}  // namespace platform::control
