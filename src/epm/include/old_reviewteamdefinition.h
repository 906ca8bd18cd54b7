#pragma once
// ReviewTeamDefinition: a reviewer of a release level of a process defined in the legacy
// definition file (group, role and whether sub-groups count).
//
// Built so far: the class initialisation that the engine's start-up runs for every class.

class ReviewTeamDefinition {
public:
    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();
};
