#pragma once
// The one road from a failure to the int result of an exported function. Exported
// functions never answer 0 for a failed call and let no exception of a lower layer
// through.

#include <new>

#include "platform/libbaseclasses/exception.h"

// The number of entries on the error stack now, to tell afterwards whether a failing
// layer stored its code.
[[nodiscard]] int EPM__error_depth();

// The int result of a failed operation: the code stored last since `depthAtStart`; when
// the failing layer stored nothing, 33001 at severity 3, stored here.
[[nodiscard]] int EPM__failure_code(int depthAtStart);

// The same for a step that answered `answered`: a code of the step's own that it did not
// store (nothing was stored since `depthAtStart`) is an answer the caller must see as it
// is, the way a lookup that finds nothing answers its code; otherwise the rule above.
[[nodiscard]] int EPM__failure_code(int depthAtStart, int answered);

// 1023 (the suite's "no memory"), stored at severity 3.
[[nodiscard]] int EPM__out_of_memory();

// What a body that answered `answered` answers: a success is the failure of the store
// stored since `depthAtStart` that is still on the stack, where there is one (it stands on
// top then). A read that failed under a question that went on with "none" is the call's
// failure, whether or not the call runs in an action's frame.
[[nodiscard]] int EPM__answer(int depthAtStart, int answered);

// Runs the body of an exported function, which answers the function's int result. An
// exception of a lower layer gets the place of the exported function, is closed, and
// ends the call with the failure code. Memory exhausted inside the runtime ends it with
// 1023, stored; nothing else may cross the exported interface either. A body that
// answers 0 over a failure of the store it left on the stack fails with it (EPM__answer).
template <class Body>
[[nodiscard]] int EPM__exported(const char* file, int line, Body&& body) {
    const int depth = EPM__error_depth();
    try {
        return EPM__answer(depth, body());
    } catch (Halvet::Error::Exception& exception) {
        exception.setLocation(file, line, 0);
        exception.close(0);
        return EPM__failure_code(depth);
    } catch (const std::bad_alloc&) {
        return EPM__out_of_memory();
    } catch (...) {
        return EPM__failure_code(depth);
    }
}
