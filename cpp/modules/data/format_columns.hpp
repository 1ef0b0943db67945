// format_columns of halvik.data._core_: the general way from an answer's raw
// table to the table of a query.
#pragma once

#include <halvik/rt.hpp>

#include <cstdint>

namespace hv::shaping {

extern const FuncSpec kFormatColumns;

// "20230102" or "2023-01-02", the two forms of a text date that the service
// sends: the packed date (20230102) and the form (the text's length).  The
// direct route reads the records' text dates with it too.
bool packed_text_date(PyObject *item, int &form, std::int64_t &packed);

}  // namespace hv::shaping
