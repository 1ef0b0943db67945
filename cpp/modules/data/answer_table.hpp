// The answer side of halvik.data._core_'s call_api: from an answer's records
// to the table that call_api returns, straight (the direct route) or through
// format_columns.
#pragma once

#include <halvik/rt.hpp>

namespace hv::shaping {

// call_api's parameters, by position.
namespace call_api_arg {
enum : int { URL, PAYLOAD, COLUMN_INFO, SORT_KEY, ASCENDING, PREPROCESSING_1, PREPROCESSING_2, NO_CONVERT };
}

// Called by the module body once format_columns is defined: keeps the
// load-time objects of the names that the direct route stands in for, checks
// the route and shows its state as the module attribute _FAST_ROUTE.
void remember(Body &b);

// call_api from the answer's `results` on (arguments as call_api bound
// them): the raw table and its empty-answer check, then the raw table
// itself or its shaped form.
nb::object answer_table(Call &c, nb::handle results);

}  // namespace hv::shaping
