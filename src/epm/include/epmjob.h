#pragma once
// EPMJob: a running process. Declared here so far with the module start-up that the
// class owns; the persistent class itself is added to this declaration.

class EPMJob {
public:
    // Once per process: prepares the release-level enquiries, then registers the
    // built-in handlers. 0 at once after a completed start-up; otherwise the first
    // non-zero code, with nothing marked done, so that the next call starts over.
    static int initializeModule();

private:
    // 2 once start-up has completed; 0 before. Only initializeModule sets it.
    static int module_state;
};
