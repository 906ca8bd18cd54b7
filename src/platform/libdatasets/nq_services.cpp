/*
 * Records conversion requests and returns answers set beforehand. Both services append what they
 * were asked to the shared state, then pass a code through answered; the functions in
 * platform::control read the records and set the codes. The image answer stays until it is set
 * again, while drawing answers are used up one per call.
 */
#include "platform/libdatasets/nq_services.h"

#include <deque>
#include <vector>

#include "platform/control/conversions.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"

namespace {

constexpr int kNothingToConvert = 5;

struct State {
    std::vector<std::vector<tag_t>> images;
    int imageAnswer = 0;
    std::vector<platform::control::DrawingConversion> drawings;
    std::deque<int> drawingAnswers;
};

State& state() { return platform::store::per_world_state<State>(); }

int answered(int code) {
    if (code != 0 && code != kNothingToConvert) ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

}  // namespace

int NQSM_create_nq_image(const tag_t* datasets, int count) {
    std::vector<tag_t> handed;
    // A null array or a count below 1 is still recorded, as an empty request.
    for (int i = 0; i < count && datasets != nullptr; ++i) handed.push_back(datasets[i]);
    state().images.push_back(handed);
    return answered(state().imageAnswer);
}

int NQCGM_conversion(tag_t revision, const char* relation, const char* dataset_name, const char* dataset_type) {
    state().drawings.push_back({revision, relation != nullptr ? relation : "",
                                dataset_name != nullptr ? dataset_name : "", dataset_type != nullptr ? dataset_type : ""});
    int code = 0;
    if (!state().drawingAnswers.empty()) {
        code = state().drawingAnswers.front();
        state().drawingAnswers.pop_front();
    }
    return answered(code);
}

namespace platform::control {

std::vector<std::vector<tag_t>> image_requests() { return state().images; }
void set_image_answer(int code) { state().imageAnswer = code; }
std::vector<DrawingConversion> drawing_conversions() { return state().drawings; }
// Replaces answers still waiting: after {5, 7} the first drawing call gives 5, the second 7, and
// later ones 0.
void set_drawing_answers(std::vector<int> answers) { state().drawingAnswers.assign(answers.begin(), answers.end()); }

}  // namespace platform::control
