// The pandas and numpy objects that the library uses, looked up once, and the
// options read at every table (the list of private names is in tables.hpp).
#pragma once

#include <halvik/tables.hpp>

#include <string>

namespace hv::tables {

struct Parts {
    // Public
    PyObject *DataFrame = nullptr, *Index = nullptr, *RangeIndex = nullptr, *StringDtype = nullptr;
    PyObject *DatetimeArray = nullptr, *StringArray = nullptr, *NA = nullptr;
    PyObject *pd_array = nullptr, *get_option = nullptr, *assert_frame_equal = nullptr, *version = nullptr;
    PyObject *np_empty = nullptr, *np_array = nullptr, *ndarray = nullptr;
    PyObject *dt_int64 = nullptr, *dt_float64 = nullptr, *dt_bool = nullptr, *dt_object = nullptr,
             *dt_date = nullptr;
    PyObject *python_string_dtype = nullptr;  // StringDtype("python")
    // Private: making and reading tables
    PyObject *BlockManager = nullptr, *BlockPlacement = nullptr, *from_mgr = nullptr;
    PyObject *index_simple_new = nullptr, *range_simple_new = nullptr;
    PyObject *datetime_simple_new = nullptr, *string_simple_new = nullptr;
    PyObject *int64_block = nullptr, *float64_block = nullptr, *bool_block = nullptr, *object_block = nullptr,
             *date_block = nullptr, *string_block = nullptr;
    PyObject *block_kwnames = nullptr;  // ("placement", "ndim")
    // Private: sorting and the options
    PyObject *nargsort = nullptr;
    PyObject *config = nullptr;  // the options as nested dicts

    // Empty when everything was found; else what was missing or failed.
    std::string tables_missing, sort_missing;
};

// Looked up the first time (nothing of it raises).
const Parts &parts();

// The options that change how pandas makes a table, as they are now (None
// for one that this pandas lacks); false when they cannot be read.  Used
// inside the library only, hidden as nanobind's objects in it are.
struct __attribute__((visibility("hidden"))) Options {
    nb::object infer_string, string_storage, data_manager;
    bool same(const Options &o) const;
    // "future.infer_string=True, ..." of those off their defaults
    std::string changed() const;
};
bool read_options(Options &out);

// The text of the Python error in flight (cleared), for a state's why.
std::string error_text(const nb::python_error &e);

}  // namespace hv::tables
