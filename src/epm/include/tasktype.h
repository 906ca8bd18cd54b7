#pragma once
// TaskType: a status type, the kind of release status a process gives its targets.
//
// Built so far: the class initialisation that the engine's start-up runs for every class.

class TaskType {
public:
    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();
};
