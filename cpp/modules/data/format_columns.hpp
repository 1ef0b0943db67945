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

// The unit of the date-times that pandas.to_datetime gives for the service's
// texts, as the shaping calls it: DATE (no format), DATETIME ("%Y%m%d%H%M%S")
// and a time alone ("%H%M%S").  Nanoseconds under pandas 2, microseconds
// under pandas 3; learnt from pandas once.  `per_ns` is how many nanoseconds
// one step holds (1 or 1000), `dtype` the numpy type's text ("M8[us]"); a unit
// other than these two has `known` false.
struct ParsedUnit {
    bool known = false;
    std::int64_t per_ns = 1;
    const char *dtype = "M8[ns]";
};
struct ParsedUnits {
    ParsedUnit date, datetime, time;
};
const ParsedUnits &parsed_units();

}  // namespace hv::shaping
