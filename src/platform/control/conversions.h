#pragma once
// Control API (image and drawing conversions): for tests and fixtures only, never for
// the engine. Forgotten when the world changes.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// Every image request, in order: the datasets handed over.
std::vector<std::vector<tag_t>> image_requests();
// What the image service answers from now on (0: done).
void set_image_answer(int code);

struct DrawingConversion {
    tag_t revision = 0;
    std::string relation;
    std::string dataset_name;
    std::string dataset_type;
};
// Every drawing conversion, in order.
std::vector<DrawingConversion> drawing_conversions();
// The answers of the next conversions, in order; after them each answers 0.
void set_drawing_answers(std::vector<int> answers);

}  // namespace platform::control
