#pragma once
// The application-core switches that the journal and the mail lists ask.

class Velorater {
public:
    // True while journalling is on (off at start; set through the control API).
    static bool journalling();
    // True once the application module is initialised (true at start; the control API
    // can turn it off to reach the "not initialised" paths).
    static bool initialized();
};
