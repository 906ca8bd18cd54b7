#pragma once
// DistributionList: a named list of users, groups, group members and further lists that
// mail goes to.
//
// Built so far: the class initialisation that the engine's start-up runs for every class.

class DistributionList {
public:
    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();
};
