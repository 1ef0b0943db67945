// Tables made and read in memory: the one place in halvik that knows how the
// data-frame library (pandas) holds a table inside.
//
// Two routes of the modules skip pandas' public constructors and accessors,
// which cost far more than the work around them:
//   answer  halvik.data._core_: call_api's table made straight from the
//           records of an answer
//   frames  the backtest modules (solobook, portfolio): the result and
//           position tables read and made in memory
// A module asks this library for "a table of these columns" (Layout, Maker),
// for "the arrays of this table" (read_table) and for pandas' own row order
// of a sort (sort_order); it knows nothing of pandas' inside itself.
//
// The private pandas names used here, and what for:
//   pandas.core.internals.blocks.get_block_type  the block class of a column type
//   pandas._libs.internals.BlockPlacement        the columns that a block holds
//   pandas.core.internals.managers.BlockManager  a table's holder of blocks: made,
//                                                and recognised when read
//   DataFrame._from_mgr                          a table on a holder, nothing copied
//   DataFrame._mgr, BlockManager.blocks          the blocks of a table read (and
//                                                the holder's class, in the check)
//   Block.mgr_locs (its .indexer), Block.values  the columns and values of a block
//   Index._simple_new, Index._values             the column labels on an object
//                                                array (or str values), as given;
//                                                and read back
//   RangeIndex._simple_new                       the row numbers 0..n-1 on a range
//   DatetimeArray._simple_new, ._ndarray         datetime64[ns] values on an int64
//                                                array; and read back
//   StringArray._simple_new, ._ndarray           "string" and str values (Python
//                                                storage) on an object array; and
//                                                read back
//   pandas.core.sorting.nargsort                 the row order of sort_values by
//                                                one column
//   pandas._config.config._global_config         the options below, read as dicts
//                                                at every table
//   pandas._config.config._registered_options    their defaults (for the state's text)
// and of pyarrow:
//   pyarrow.Array._import_from_c                 text data made here (by the Arrow
//                                                C data interface) taken over
// The rest is public: DataFrame, Index, RangeIndex, StringDtype (its storage,
// na_value and construct_array_type), NA, array, arrays.DatetimeArray/
// StringArray/ArrowStringArray (and its constructor), ExtensionArray.to_numpy,
// get_option, testing.assert_frame_equal, pyarrow.array and pyarrow's
// __arrow_array__ protocol.
//
// The self-check.  A route names the shapes that it makes and reads (Shape):
// every column type it makes, several columns per block, blocks whose columns
// are not side by side, tables of 0, 1 and more rows, sorts with ties.  When
// the route is first asked for (as its module loads), each shape is made
// here and compared with the table that pandas' public constructor makes of
// the same columns, by pandas.testing.assert_frame_equal with every check on
// (exact values, dtypes, the column labels' class and dtype, the row index's
// class), the same holder class, and each column in a block of the same
// class on values of the same class (text held by pyarrow: of the same
// arrow type, chunks and bytes); a sort's order is compared with that of
// sort_values; the shapes that a route reads are read back from its own
// tables and from pandas' (also with columns set anew, in blocks of their
// own), cell by cell.  A name that is
// missing, a call that fails or any difference turns the route off: its
// module then takes the general way, through pandas' public operations, for
// every table, with the same results.  Nothing of this raises.
//
// The options.  future.infer_string, mode.string_storage and mode.data_manager
// change how pandas itself makes a table (future.infer_string, on by default
// from pandas 3, makes text and the column labels str), so they are read
// whenever a route is asked for: under values other than those of its last
// check, the route is checked again under them (once per set of values), and
// the text types that pandas gives are learnt from pandas anew
// (string_dtype, objects_text_dtype).
//
// Text.  pandas holds a text column as Python objects (StringArray) or, where
// pyarrow is installed and the options ask for it (pandas 3 by default, or
// mode.string_storage="pyarrow"), in pyarrow arrays (ArrowStringArray).
// Either is made here of the texts as Python objects, as pandas' constructor
// has them: held as objects, on the object array itself; held by pyarrow, as
// pandas' constructor converts them, into pyarrow data (each str's UTF-8
// bytes, nulls for the missing values; put into large_string data here, by
// pyarrow.array for anything else) that the type's array class then holds.
// The class, the data's arrow type and how the class takes the data are
// learnt from the array that pandas itself (pd.array) gives the type.
// Text is read back as objects (held by pyarrow: new str objects, to_numpy).
// Which storage a type has is learnt from the type (held_by); the check
// proves the tables the same, array classes too.
//
// Visible: a module that owns a route has the attribute _FAST_ROUTE = (on,
// why): on a bool, why one short text (what differed or failed, or the pandas
// version that the check passed with), rewritten when a change of the options
// changes it (seen at the route's next table).
#pragma once

#include <halvik/rt.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hv {
namespace tables __attribute__((visibility("default"))) {

// The column types that the routes make and read.
enum class Type : std::uint8_t {
    int64,
    float64,
    boolean,
    date_ns,  // datetime64[ns], as int64 nanoseconds (NaT the smallest int64)
    date_us,  // datetime64[us], as int64 microseconds (pandas 3 parses text dates so)
    text,     // text: the "string" type (pd.NA missing), the str type (NaN
              // missing), held as Python objects or by pyarrow, or a column of
              // Python objects; read as Python objects in each case
    object,   // a column of other Python objects
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// One column of a table in memory.
struct ColumnArray {
    using Type = tables::Type;
    Type type = Type::int64;
    const char *base = nullptr;  // element i at base + i * stride
    Py_ssize_t stride = 0;
    // Text read from a column of the "string" or str type: that type (held
    // by the arrays); null for a column of objects and for held views.
    PyObject *dtype = nullptr;

    std::int64_t i64(Py_ssize_t i) const {
        std::int64_t v;
        std::memcpy(&v, base + i * stride, sizeof v);
        return v;
    }
    double f64(Py_ssize_t i) const {
        double v;
        std::memcpy(&v, base + i * stride, sizeof v);
        return v;
    }
    bool flag(Py_ssize_t i) const { return base[i * stride] != 0; }
    PyObject *obj(Py_ssize_t i) const {  // borrowed
        PyObject *v;
        std::memcpy(&v, base + i * stride, sizeof v);
        return v;
    }
};

// The columns of a table, readable while this lives.
class TableArrays {
public:
    TableArrays() = default;
    TableArrays(const TableArrays &) = delete;
    TableArrays &operator=(const TableArrays &) = delete;
    ~TableArrays();

    Py_ssize_t nrows = 0;
    std::vector<ColumnArray> cols;

    // Internal: the arrays and buffers that the columns point into.
    std::vector<nb::object> held;
    std::vector<Py_buffer> buffers;
    std::vector<std::vector<std::int64_t>> converted;
};

// Reads `df` when it is exactly a pandas DataFrame whose column labels are
// `names` (plain str, in this order) and whose columns are all of the types
// above: each column's type as found (an object column is `object`, whatever
// it holds).  False, with nothing to rely on in `out`, for any other table.
bool read_table(nb::handle df, std::span<const char *const> names, TableArrays &out);

// Reads the columns named `names` of `df`, in that order, wherever they
// stand among its column labels (all plain str, each of `names` once); the
// other columns are not read and may be of any type.  False, with nothing to
// rely on in `out`, for any other table.
bool read_columns(nb::handle df, std::span<const char *const> names, TableArrays &out);

// Column `c` of `t`, read as date_us, turned date_ns (into values of its own,
// kept by `t`): false when a date lies beyond the nanoseconds' range.
bool dates_as_ns(TableArrays &t, std::size_t c);

// Are the rows of `df` numbered 0..n-1 by a RangeIndex?
bool rows_numbered_from_zero(nb::handle df);

// ---------------------------------------------------------------------------
// Making
// ---------------------------------------------------------------------------

struct MadeParts;

// The columns of a table to make, grouped into blocks as pandas groups them:
// the numbers and dates of one type in one block, each text or object column
// in a block of its own.  Made once and used for any number of tables.
class Layout {
public:
    struct Column {
        nb::object name;  // str
        Type type;
    };
    explicit Layout(std::vector<Column> columns);

private:
    friend class Maker;
    friend bool read_as_made(nb::handle df, const MadeParts &made, TableArrays &out);
    struct Group {
        Type type;
        std::vector<int> columns;
        nb::object placement;
    };
    std::vector<Group> groups_;
    std::vector<int> group_of_, row_in_group_;  // by column
    nb::object names_;                          // the names, a tuple
    nb::object labels_;                         // the names as an object array
};

// The parts of a table that Maker::finish made, kept to tell later whether
// the table still stands as made (read_as_made).  Holds references to them.
struct MadeParts {
    const Layout *layout = nullptr;
    Py_ssize_t nrows = 0;
    nb::object mgr, blocks, columns, index, labels, text_dtype;
    struct Block {
        nb::object values;  // what the block holds
        nb::object array;   // the array that the values read (numbers, dates as int64, text objects)
        nb::object view;    // dates: the date array over `array` that the values hold
        const char *data = nullptr;
    };
    std::vector<Block> made_blocks;  // by group of the layout
};

// Reads `df` as read_table reads it when it is the very table that `made`
// records and still stands as made: the same manager, blocks, arrays (of the
// same shape and type), axes and column labels; the values may have changed
// (compare them).  False for anything else (read_table then tells).
bool read_as_made(nb::handle df, const MadeParts &made, TableArrays &out);

// One table of a layout with `nrows` rows numbered 0..n-1: fill every column
// through the pointers (rows in table order), then finish().
class Maker {
public:
    Maker(const Layout &layout, Py_ssize_t nrows);
    Maker(const Maker &) = delete;
    Maker &operator=(const Maker &) = delete;
    ~Maker();

    std::int64_t *int64s(int c);  // int64, and dates in their unit
    double *float64s(int c);
    bool *flags(int c);
    // text and object columns: one row's value (a new reference is taken)
    void set_object(int c, Py_ssize_t row, PyObject *value);
    // ... and `count` rows' values from row `from` on (the caller's rows lie
    // within the table)
    void set_objects(int c, Py_ssize_t from, PyObject *const *values, Py_ssize_t count);
    // Column c as filled so far (text and object rows None until set).
    ColumnArray column(int c) const;

    // The table; its text columns of `text_dtype` (a text type made here,
    // see is_text_dtype; missing values its own) or, when it is None,
    // columns of Python objects.  The column labels are of the type that
    // pandas gives them now.
    nb::object finish(nb::handle text_dtype);
    // ... and, given `made`, what it made there (nothing for text held by
    // pyarrow)
    nb::object finish(nb::handle text_dtype, std::shared_ptr<MadeParts> *made);

private:
    struct Block {
        nb::object array;  // (k, n) for numbers and dates, (n,) for the others
        char *data = nullptr;
        Py_buffer buf{};
        bool has_buf = false;
    };
    char *column_data(int c, std::size_t itemsize) const;
    const Layout &layout_;
    Py_ssize_t nrows_;
    std::vector<Block> blocks_;  // by group of the layout
};

// ---------------------------------------------------------------------------
// Sorting, texts
// ---------------------------------------------------------------------------

// The row order that sort_values by one column gives (its quicksort, missing
// values last) of `values` (the column's 1-D array): `perm` the rows in that
// order, left empty when they are in order already.  False when the order is
// not one of the n rows.
bool sort_order(nb::handle values, bool ascending, Py_ssize_t n, std::vector<Py_ssize_t> &perm);

// The text types that pandas gives under the options as they are (learnt
// from pandas itself); None stands for a column of Python objects.
// The "string" type that astype("string") gives now.
nb::object string_dtype();
// The type that pandas' constructor gives a column of `nrows` str objects:
// None (objects) under pandas 2 and for no rows, the str type where strings
// are inferred.
nb::object objects_text_dtype(Py_ssize_t nrows);
// The type of a text column of type `own` (None: objects) after rows whose
// text was made as str objects are joined to it (pandas.concat).
nb::object joined_text_dtype(nb::handle own);
// Is `dtype` a text type that the routes make and read: "string" (pd.NA
// missing) or str (NaN missing), held as Python objects or by pyarrow?
bool is_text_dtype(nb::handle dtype);
// Is it one of those with pd.NA missing (the "string" type)?
bool is_na_text_dtype(nb::handle dtype);
// Is `v` pd.NA?
bool is_na(PyObject *v);

// ---------------------------------------------------------------------------
// The routes and their self-check
// ---------------------------------------------------------------------------

// A shape that a route makes (and maybe reads), for its self-check.
struct Shape {
    const char *what;                                   // for the state's text
    std::vector<std::pair<const char *, Type>> columns;
    std::vector<Py_ssize_t> nrows;                      // made with each number of rows
    bool text_as_objects = false;                       // text also as pandas makes
                                                        // a column of str objects
    bool read = false;                                  // read back too
    std::vector<int> sort_by;  // sorted by each, both ways (largest nrows); by
                               // the first, descending, the whole table compared
};

class Route;

// The route called `name`, checked on `shapes()` the first time it is asked
// for in the process (the same route for every module that asks).
Route &route(const char *name, std::vector<Shape> (*shapes)());

class Route {
public:
    // May the route make and read tables now?  Reads the options: under
    // values other than those it was checked with, it is checked again.
    bool on();
    // (on, why), as _FAST_ROUTE shows it.
    nb::object state();
    // Binds _FAST_ROUTE in the namespace `module_dict` and keeps it current.
    void show(PyObject *module_dict);

private:
    friend Route &route(const char *, std::vector<Shape> (*)());
    struct Checked;
    Route(const char *name, std::vector<Shape> (*shapes)());
    const Checked &check_now();
    std::string name_;
    std::vector<Shape> (*shapes_)();
    std::vector<Checked *> checked_;  // one per set of option values
    const Checked *current_ = nullptr;
    std::vector<PyObject *> shown_in_;
};

}  // namespace tables
}  // namespace hv
