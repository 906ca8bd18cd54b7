#pragma once
// OLD_UserInBox: the inbox class of the older releases, kept so that stored inboxes of
// that class still load.
//
// Built so far: the class initialisation that the engine's start-up runs for every class.

class OLD_UserInBox {
public:
    // Registers the class with the object layer: 0, or the code of the failure.
    [[nodiscard]] static int initializeClass();
};
