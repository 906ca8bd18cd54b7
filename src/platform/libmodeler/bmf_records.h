#pragma once
// What the method-map hand-over recorded, for the control API. Not for the engine.

#include <string>
#include <vector>

namespace platform::bmf {

struct Record {
    std::string className;
    std::string message;
    std::string property;  // "" for a method entry
    std::string label;     // "" for a property-method entry
};

const std::vector<Record>& records();
void set_methods_in_db(bool on);
// Forgets the records and turns the switch off; registered methods stay (process-wide).
void reset();

}  // namespace platform::bmf
