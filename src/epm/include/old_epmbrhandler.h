#pragma once
// OLD_EPMBRHandler: a rule handler of a process defined in the legacy definition file,
// held in memory while the file is loaded.
//
// Built so far: the class initialisation that the engine's start-up runs for every class.

class OLD_EPMBRHandler {
public:
    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();
};
