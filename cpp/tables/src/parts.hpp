// The pandas and numpy objects that the library uses, looked up once, and the
// options read at every table (the list of private names is in tables.hpp).
#pragma once

#include <halvik/tables.hpp>

#include <string>
#include <utility>
#include <vector>

namespace hv::tables {

struct Parts {
    // Public
    PyObject *DataFrame = nullptr, *Index = nullptr, *RangeIndex = nullptr, *StringDtype = nullptr;
    PyObject *DatetimeArray = nullptr, *StringArray = nullptr, *ArrowStringArray = nullptr, *NA = nullptr;
    PyObject *pd_array = nullptr, *get_option = nullptr, *assert_frame_equal = nullptr, *version = nullptr;
    PyObject *np_empty = nullptr, *np_array = nullptr, *ndarray = nullptr;
    PyObject *dt_int64 = nullptr, *dt_float64 = nullptr, *dt_bool = nullptr, *dt_object = nullptr,
             *dt_date = nullptr, *dt_date_us = nullptr;
    PyObject *python_string_dtype = nullptr;  // StringDtype("python")
    // Private: making and reading tables
    PyObject *BlockManager = nullptr, *BlockPlacement = nullptr, *from_mgr = nullptr;
    PyObject *index_simple_new = nullptr, *range_simple_new = nullptr;
    PyObject *datetime_simple_new = nullptr, *string_simple_new = nullptr;
    PyObject *int64_block = nullptr, *float64_block = nullptr, *bool_block = nullptr, *object_block = nullptr,
             *date_block = nullptr, *date_us_block = nullptr, *string_block = nullptr;
    PyObject *block_type = nullptr;     // get_block_type, for text held by pyarrow
    PyObject *block_kwnames = nullptr;  // ("placement", "ndim")
    // Private: sorting and the options
    PyObject *nargsort = nullptr;
    PyObject *config = nullptr;      // the options as nested dicts
    PyObject *registered = nullptr;  // the options' registrations (their defaults)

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

// The types that pandas gives text under the options as they are (None for
// a column of Python objects), learnt from pandas itself once per set of
// option values:
//   string   what astype("string") gives
//   objects  what the constructor makes of a column of str objects
//   labels   the type of the column labels of a table it makes
//   joined   (joined_text_dtype) what joining rows of `objects` to a column
//            of another text type gives, per type
struct __attribute__((visibility("hidden"))) TextTypes {
    Options options;
    nb::object string, objects, labels;
    std::vector<std::pair<nb::object, nb::object>> joined;
};
TextTypes &text_types();

// How the text type `dtype` is held, when it is one that the library makes
// and reads: as Python objects (StringArray, or its subclass for str in
// pandas 2), or by pyarrow (ArrowStringArray, or its subclass); `none` for
// any other type.
enum class Held : std::uint8_t { none, python, arrow };
Held held_by(nb::handle dtype);

// An array of the text type `dtype` (held_by not none) of the object array
// `values` (missing values already the type's own): on `values` itself when
// held as Python objects, converted into pyarrow data as pandas' constructor
// converts them when held by pyarrow.
nb::object text_array(nb::handle values, nb::handle dtype);

// The values of a text array of a type that held_by knows, as an object
// array (missing values the type's own): its own array when held as Python
// objects, a new one when held by pyarrow (its texts new str objects).
// None for any other array.
nb::object text_objects(nb::handle array);

// Column labels `names` (a tuple; `objects` the same as an object array,
// which is kept and must not change) of the type `type`, held by pyarrow:
// made once for each names and type, and kept (tables take copies of it).
nb::object arrow_labels(nb::handle names, nb::handle objects, nb::handle type);
// The names as an object array of labels held by pyarrow that arrow_labels
// made (or a copy of them: the same pyarrow data), None for any others.
nb::object arrow_label_names(nb::handle labels);

// o.<name>, the name interned (HV_STR): for the lookups made at every table.
inline nb::object attr(nb::handle o, PyObject *interned) { return steal(PyObject_GetAttr(o.ptr(), interned)); }

// The text of the Python error in flight (cleared), for a state's why.
std::string error_text(const nb::python_error &e);

// Runs `f` with every warning ignored (pandas' own, of the option values and
// of the options that a release deprecates).
template <class F>
auto without_warnings(F f) {
    nb::object warnings = import("warnings");
    nb::object guard = getattr(warnings, "catch_warnings")();
    getattr(guard, "__enter__")();
    try {
        getattr(warnings, "simplefilter")("ignore");
        auto r = f();
        getattr(guard, "__exit__")(nb::none(), nb::none(), nb::none());
        return r;
    } catch (...) {
        getattr(guard, "__exit__")(nb::none(), nb::none(), nb::none());
        throw;
    }
}

}  // namespace hv::tables
