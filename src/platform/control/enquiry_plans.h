#pragma once
// Control API (enquiry plans): for tests only, never for the engine.
//
// While recording, every enquiry the store runs is first explained (EXPLAIN QUERY PLAN)
// and kept with its plan, so that a test can tell an enquiry that finds its rows through
// an index from one that reads a whole table or every object of a class.

#include <string>
#include <vector>

namespace platform::control {

struct EnquiryPlan {
    std::string sql;
    std::vector<std::string> steps;
    bool readsAll = false;  // see plan_reads_all
};
// Switching on forgets what was kept.
void record_enquiry_plans(bool on);
const std::vector<EnquiryPlan>& enquiry_plans();
// Whether the steps of a plan read a whole table (a scan) or every object of a class
// (its class index).
bool plan_reads_all(const std::vector<std::string>& steps);

}  // namespace platform::control
