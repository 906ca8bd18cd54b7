#pragma once
// A persistence markpoint for the engine's work that is all or nothing: the work done
// after place() is rolled back unless keep() succeeds, also when an exception of a lower
// layer unwinds past it.

class EPMMarkpoint {
public:
    EPMMarkpoint() = default;
    EPMMarkpoint(const EPMMarkpoint&) = delete;
    EPMMarkpoint& operator=(const EPMMarkpoint&) = delete;
    ~EPMMarkpoint() { rollBack(); }

    // 0, or the persistence layer's code (stored by that layer) when none can be placed.
    [[nodiscard]] int place();
    // Keeps the work: 0, or the layer's code; the mark is then still held, and the work
    // goes with rollBack() or at the end of the scope.
    [[nodiscard]] int keep();
    // Undoes the work since place(); nothing when no mark is held.
    void rollBack();

private:
    int mark_ = 0;
    bool placed_ = false;
};
