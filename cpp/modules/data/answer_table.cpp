// halvik.data._core_, the answer side of call_api: from the `results` of an
// answer to the table that call_api returns.
//
// Most answers hold nothing unusual: every record has the same fields, each
// field one kind of value in the forms the service sends.  Those are read
// straight from the records into each column's final array and the table is
// made once ("the direct route", the "answer" route of the tables library,
// <halvik/tables.hpp>, which makes the table and checks the route).
// Anything else, and every answer while the route is off, goes the general
// way, the raw table first and format_columns (format_columns.cpp) on it, so
// that its results and errors stay exactly those of the data-frame library.
#include "answer_table.hpp"

#include "format_columns.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/tables.hpp>
#include <datetime.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace hv::shaping {

namespace {

namespace civil = hv::core::civil;

// What the route stands in for, kept when the module loads: the module's own
// format_columns and the names that the general way looks up at each call;
// and the objects that the route uses.
struct Loaded {
    struct Name {
        PyObject *key;
        PyObject *value;  // nullptr: the module does not bind the name
    };
    std::vector<Name> names;
    PyObject *np_int64 = nullptr, *np_float64 = nullptr, *np_empty = nullptr, *np_array = nullptr;
    PyObject *pd_array = nullptr, *NA = nullptr;
    tables::Route *route = nullptr;
};
Loaded g_loaded;

bool names_unchanged(Call &c) {
    for (const Loaded::Name &n : g_loaded.names) {
        PyObject *v = PyDict_GetItemWithError(c.globals, n.key);
        if (!v && PyErr_Occurred()) throw_current();
        if (v != n.value) return false;
    }
    return true;
}

enum class Kind : std::uint8_t { Date, DateTime, Time, Str, I64, F64 };

// The one form that every value of a date or time column has: integers,
// digits (a time as text), or a text date's length (8 or 10).
enum Form : int { kUnset = 0, kInt = 1, kDigits = 2 };

struct Column {
    Kind kind;
    PyObject *code;  // nullptr: no field of the answer (added empty, or made)
    PyObject *name;
    std::vector<std::int64_t> i;  // I64; Date: days; DateTime: packed, then ns; Time: seconds
    std::vector<double> f;        // F64
    std::vector<PyObject *> o;    // Str: the records' own texts
    int form = kUnset;
};

bool int64_of(PyObject *v, std::int64_t &out) {
    if (!PyLong_CheckExact(v)) return false;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow) return false;
    if (x == -1 && PyErr_Occurred()) throw_current();
    out = x;
    return true;
}

// A time of day written as ASCII digits alone, as int() reads it.
bool digits_of(PyObject *v, std::int64_t &out) {
    Py_ssize_t len;
    const char *s = PyUnicode_AsUTF8AndSize(v, &len);
    if (!s) {
        PyErr_Clear();
        return false;
    }
    if (len < 1 || len > 18) return false;
    std::int64_t x = 0;
    for (Py_ssize_t k = 0; k < len; ++k) {
        if (s[k] < '0' || s[k] > '9') return false;
        x = x * 10 + (s[k] - '0');
    }
    out = x;
    return true;
}

// i < n, the records: a column with a field of the answer has n values
// (read_records sizes i, f or o by its kind; Time stores nothing).
bool store(Column &col, Py_ssize_t i, PyObject *v) {
    switch (col.kind) {
    case Kind::I64:
        return int64_of(v, col.i[i]);
    case Kind::F64: {
        if (PyFloat_CheckExact(v)) {
            col.f[i] = PyFloat_AS_DOUBLE(v);
            return true;
        }
        std::int64_t x;
        if (!int64_of(v, x)) return false;
        col.f[i] = (double) x;
        return true;
    }
    case Kind::Str:
        if (!PyUnicode_CheckExact(v)) return false;
        col.o[i] = v;
        return true;
    case Kind::Date: {
        int form;
        std::int64_t packed;
        if (PyLong_CheckExact(v)) {
            form = kInt;
            if (!int64_of(v, packed)) return false;
        } else if (PyUnicode_CheckExact(v)) {
            if (!packed_text_date(v, form, packed)) return false;
        } else {
            return false;
        }
        if (col.form == kUnset) col.form = form;
        return form == col.form && civil::packed_date_days(packed, col.i[i]);
    }
    case Kind::DateTime: {
        int form;
        if (PyLong_CheckExact(v)) {
            form = kInt;
            if (!int64_of(v, col.i[i])) return false;
        } else if (PyUnicode_CheckExact(v)) {
            form = kDigits;
            if (!digits_of(v, col.i[i])) return false;
        } else {
            return false;
        }
        if (col.form == kUnset) col.form = form;
        return form == col.form;
    }
    case Kind::Time:  // made from DATETIME, whatever the field holds
        return true;
    }
    return false;
}

bool is_text(PyObject *v, const char *s) {
    return PyUnicode_CheckExact(v) && PyUnicode_CompareWithASCIIString(v, s) == 0;
}

// ---------------------------------------------------------------------------
// Reading the call and the answer
// ---------------------------------------------------------------------------

// The column info read: every entry's column, each column's number by name
// and by code, and where the date columns are.
struct Info {
    std::vector<Column> cols;
    nb::dict by_name, by_code;
    int date_col = -1, datetime_col = -1;
};

// The unit that the general way's parser gives a date column of this kind;
// a DATETIME is known only when it is the same with DATE and without (a time
// alone, then).
const ParsedUnit &unit_of(Kind k) {
    static const ParsedUnit unknown;
    const ParsedUnits &u = parsed_units();
    if (k == Kind::Date) return u.date;
    return u.time.known && u.time.per_ns == u.datetime.per_ns ? u.datetime : unknown;
}

// The kind of column of one entry of the column info (its type marker and
// name); false for one that the route leaves to the general way.
bool kind_of(PyObject *name, PyObject *marker, bool has_code, const Info &info, nb::handle dt_class,
             nb::handle time_class, Kind &kind) {
    if (marker == dt_class.ptr()) {
        if (is_text(name, "DATE"))
            kind = Kind::Date;
        else if (is_text(name, "DATETIME"))
            kind = Kind::DateTime;
        else
            return false;
        return has_code && unit_of(kind).known;
    }
    if (marker == time_class.ptr()) {
        // TIME is made from a DATETIME that its rule has already made
        kind = Kind::Time;
        return is_text(name, "TIME") && info.datetime_col >= 0;
    }
    if (marker == g_loaded.np_int64) {
        kind = Kind::I64;
        return has_code;  // no value for an integer: the typing fails
    }
    if (marker == g_loaded.np_float64) {
        kind = Kind::F64;
        return true;
    }
    kind = Kind::Str;
    return is_text(marker, "string");
}

// Every entry of the column info of a form the route knows; false for
// anything else.
bool read_column_info(Call &c, nb::handle info, Info &out) {
    nb::object dtmod = nb::borrow(PyDict_GetItemString(c.globals, "datetime"));
    nb::object dt_class = getattr(dtmod, "datetime"), time_class = getattr(dtmod, "time");
    const Py_ssize_t m = PyList_GET_SIZE(info.ptr());
    out.cols.reserve((size_t) m);
    int named_date = -1;
    for (Py_ssize_t k = 0; k < m; ++k) {
        PyObject *e = PyList_GET_ITEM(info.ptr(), k);
        PyObject *const *item;
        if (PyTuple_CheckExact(e) && PyTuple_GET_SIZE(e) == 3)  // item[0..2]: three entries, checked
            item = &PyTuple_GET_ITEM(e, 0);
        else if (PyList_CheckExact(e) && PyList_GET_SIZE(e) == 3)
            item = &PyList_GET_ITEM(e, 0);
        else
            return false;
        PyObject *code = item[0], *name = item[1], *marker = item[2];
        if (!PyUnicode_CheckExact(code) || !PyUnicode_CheckExact(name)) return false;
        const bool has_code = PyUnicode_GET_LENGTH(code) > 0;
        Kind kind;
        if (!kind_of(name, marker, has_code, out, dt_class, time_class, kind)) return false;
        if (kind == Kind::Date) out.date_col = (int) k;
        if (kind == Kind::DateTime) out.datetime_col = (int) k;
        if (is_text(name, "DATE")) named_date = (int) k;
        nb::int_ number((Py_ssize_t) k);
        if (PyDict_Contains(out.by_name.ptr(), name)) return false;
        check(PyDict_SetItem(out.by_name.ptr(), name, number.ptr()));
        if (has_code) {
            if (PyDict_Contains(out.by_code.ptr(), code)) return false;
            check(PyDict_SetItem(out.by_code.ptr(), code, number.ptr()));
        }
        out.cols.push_back({kind, has_code ? code : nullptr, name, {}, {}, {}});
    }
    // DATETIME reads DATE as the DATE rule leaves it only when both are dates
    return !(out.datetime_col >= 0 && named_date >= 0 && named_date != out.date_col);
}

// The column that the rows are sorted by (-1: none); false for a sort that
// the route leaves to the general way.
bool sort_column(const Info &info, nb::handle sort_key, nb::handle ascending, int &key_col) {
    key_col = -1;
    if (sort_key.is_none()) return true;
    if (!PyUnicode_CheckExact(sort_key.ptr())) return false;
    PyObject *k = PyDict_GetItemWithError(info.by_name.ptr(), sort_key.ptr());
    if (!k) {
        if (PyErr_Occurred()) throw_current();
        return false;
    }
    if (ascending.ptr() != Py_True && ascending.ptr() != Py_False) return false;
    key_col = (int) PyLong_AsSsize_t(k);  // by_name's numbers are entries k < info.cols.size()
    return true;
}

// The fields of the first record, in its order: each a code of the column
// info or an extra that nothing of the shaping reads.
struct Fields {
    struct Slot {
        PyObject *key;
        int col;  // -1: an extra field
    };
    std::vector<Slot> slots;
    nb::dict extras;
    Py_ssize_t ncodes = 0;
};

// The first record's fields; false for a record that the route leaves to the
// general way (not a dict, a field named like a column, a code missing).
bool first_fields(const Info &info, PyObject *first, Fields &out) {
    if (!PyDict_CheckExact(first) || PyDict_GET_SIZE(first) == 0) return false;
    out.ncodes = PyDict_GET_SIZE(info.by_code.ptr());
    out.slots.reserve((size_t) PyDict_GET_SIZE(first));
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(first, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        PyObject *k = PyDict_GetItemWithError(info.by_code.ptr(), key);
        if (k) {
            out.slots.push_back({key, (int) PyLong_AsSsize_t(k)});
            continue;
        }
        if (PyErr_Occurred()) throw_current();
        if (PyDict_Contains(info.by_name.ptr(), key) || is_text(key, "DATE") || is_text(key, "DATETIME") ||
            is_text(key, "TIME"))
            return false;
        check(PyDict_SetItem(out.extras.ptr(), key, Py_None));
        out.slots.push_back({key, -1});
    }
    return (Py_ssize_t) out.slots.size() - PyDict_GET_SIZE(out.extras.ptr()) == out.ncodes;
}

// Record r into its columns: false unless it has the first record's fields,
// each value in a form that the route reads.
bool read_record(Info &info, const Fields &fields, PyObject *rec, Py_ssize_t r) {
    if (!PyDict_CheckExact(rec) || PyDict_GET_SIZE(rec) != (Py_ssize_t) fields.slots.size()) return false;
    Py_ssize_t pos = 0, j = 0, seen = 0;
    PyObject *key, *value;
    while (PyDict_Next(rec, &pos, &key, &value)) {
        int at;
        // j < the record's fields == slots.size() (checked above); `at`, a
        // number of by_code, is an entry of the column info, < info.cols.size()
        if (key == fields.slots[(size_t) j].key) {  // the decoder shares the texts of the keys
            at = fields.slots[(size_t) j].col;
        } else {
            PyObject *k = PyDict_GetItemWithError(info.by_code.ptr(), key);
            if (k) {
                at = (int) PyLong_AsSsize_t(k);
            } else {
                if (PyErr_Occurred()) throw_current();
                int extra = PyDict_Contains(fields.extras.ptr(), key);
                if (extra < 0) throw_current();
                if (!extra) return false;
                at = -1;
            }
        }
        ++j;
        if (at < 0) continue;
        ++seen;
        if (!store(info.cols[(size_t) at], r, value)) return false;
    }
    return seen == fields.ncodes;
}

// The records read into their columns; false for anything that the route
// leaves to the general way.
bool read_records(Info &info, nb::handle results, Py_ssize_t n) {
    Fields fields;
    // item 0: n > 0 records (direct_table returns before for none)
    if (!first_fields(info, PyList_GET_ITEM(results.ptr(), 0), fields)) return false;
    for (Column &col : info.cols) {
        if (!col.code && col.kind != Kind::Time) continue;  // added empty
        if (col.kind == Kind::F64)
            col.f.resize((size_t) n);
        else if (col.kind == Kind::Str)
            col.o.resize((size_t) n);
        else
            col.i.resize((size_t) n);
    }
    for (Py_ssize_t r = 0; r < n; ++r)  // n: the list's size; this loop runs no Python code
        if (!read_record(info, fields, PyList_GET_ITEM(results.ptr(), r), r)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// The shaping rules
// ---------------------------------------------------------------------------

// DATETIME from its time of day and DATE (or 1900-01-01 without one), and
// TIME from DATETIME; false for a time that is none.
bool date_time_rules(Info &info, Py_ssize_t n) {
    if (info.datetime_col < 0) return true;
    // DATETIME and DATE have fields (kind_of), so n values each, and so has
    // TIME (read_records sizes it); the column numbers are entries of the info
    Column &dtc = info.cols[(size_t) info.datetime_col];
    const std::vector<std::int64_t> *days = info.date_col >= 0 ? &info.cols[(size_t) info.date_col].i : nullptr;
    for (Py_ssize_t r = 0; r < n; ++r) {
        std::int64_t sec;
        if (!civil::packed_time_seconds(dtc.i[(size_t) r], sec)) return false;
        std::int64_t day = days ? (*days)[(size_t) r] : civil::kDay1900;
        dtc.i[(size_t) r] = day * civil::kNsPerDay + sec * civil::kNsPerSecond;
    }
    for (Column &col : info.cols) {
        if (col.kind != Kind::Time) continue;
        for (Py_ssize_t r = 0; r < n; ++r) {
            std::int64_t ns = dtc.i[(size_t) r];
            col.i[(size_t) r] =
                (ns - civil::floor_div(ns, civil::kNsPerDay) * civil::kNsPerDay) / civil::kNsPerSecond;
        }
    }
    return true;
}

// Every column's final values: dates in the parser's unit, times of day as objects
// (held in `times`), a column without a field missing everywhere.  True when
// there are text columns.
bool final_values(Info &info, Py_ssize_t n, std::unordered_map<std::int64_t, nb::object> &times) {
    bool texts = false;
    for (Column &col : info.cols) {
        switch (col.kind) {
        case Kind::Date:
            for (std::int64_t &v : col.i) v *= civil::kNsPerDay / unit_of(Kind::Date).per_ns;
            break;
        case Kind::DateTime:
            for (std::int64_t &v : col.i) v /= unit_of(Kind::DateTime).per_ns;  // whole seconds
            break;
        case Kind::F64:
            if (col.f.empty()) col.f.assign((size_t) n, std::numeric_limits<double>::quiet_NaN());
            break;
        case Kind::Time:
            col.o.resize((size_t) n);
            for (Py_ssize_t r = 0; r < n; ++r) {  // col.i: n seconds (date_time_rules)
                std::int64_t s = col.i[(size_t) r];
                nb::object &t = times[s];
                if (!t.is_valid())
                    t = steal(PyTime_FromTime((int) (s / 3600), (int) (s / 60 % 60), (int) (s % 60), 0));
                col.o[(size_t) r] = t.ptr();
            }
            break;
        case Kind::Str:
            if (col.o.empty()) col.o.assign((size_t) n, g_loaded.NA);
            texts = true;
            break;
        default:
            break;
        }
    }
    return texts;
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

tables::Type date_type(const ParsedUnit &unit) {
    return unit.per_ns == 1 ? tables::Type::date_ns : tables::Type::date_us;
}

tables::Type table_type(Kind k) {
    switch (k) {
    case Kind::Date:
    case Kind::DateTime:
        return date_type(unit_of(k));
    case Kind::I64:
        return tables::Type::int64;
    case Kind::F64:
        return tables::Type::float64;
    case Kind::Str:
        return tables::Type::text;
    case Kind::Time:
        break;
    }
    return tables::Type::object;
}

template <class T>
nb::object number_array(const std::vector<T> &v, Py_ssize_t n, const char *dtype) {
    nb::object arr = steal(PyObject_CallFunction(g_loaded.np_empty, "ns", n, dtype));
    Py_buffer buf;
    check(PyObject_GetBuffer(arr.ptr(), &buf, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
    std::copy(v.begin(), v.begin() + n, static_cast<T *>(buf.buf));  // v: n values (final_values)
    PyBuffer_Release(&buf);
    return arr;
}

// One column alone, in the records' order, as the table holds it.
nb::object column_values(const Column &col, Py_ssize_t n, nb::handle string_dtype) {
    switch (col.kind) {
    case Kind::I64:
        return number_array(col.i, n, "<i8");
    case Kind::F64:
        return number_array(col.f, n, "<f8");
    case Kind::Date:
    case Kind::DateTime:
        return getattr(number_array(col.i, n, "<i8"), "view")(unit_of(col.kind).dtype);
    case Kind::Str:
    case Kind::Time:
        break;
    }
    nb::object list = steal(PyList_New(n));
    for (Py_ssize_t k = 0; k < n; ++k) PyList_SET_ITEM(list.ptr(), k, Py_NewRef(col.o[(size_t) k]));  // o: n
    if (col.kind == Kind::Str) return nb::handle(g_loaded.pd_array)(list, nb::arg("dtype") = string_dtype);
    return steal(PyObject_CallFunction(g_loaded.np_array, "Os", list.ptr(), "O"));
}

// The table of the columns, its rows in the order `perm` (empty: the records'
// order), made by the tables library.
nb::object make_table(const std::vector<Column> &cols, const std::vector<Py_ssize_t> &perm, Py_ssize_t n,
                      nb::handle string_dtype) {
    std::vector<tables::Layout::Column> spec;
    for (const Column &col : cols) spec.push_back({nb::borrow(col.name), table_type(col.kind)});
    const tables::Layout layout(std::move(spec));
    tables::Maker mk(layout, n);
    // every column holds n values (final_values); perm, when not empty, is n
    // distinct rows < n (sort_order checks them)
    auto row = [&](Py_ssize_t k) { return (size_t) (perm.empty() ? k : perm[(size_t) k]); };
    for (int c = 0; c < (int) cols.size(); ++c) {
        const Column &col = cols[(size_t) c];
        switch (col.kind) {
        case Kind::I64:
        case Kind::Date:
        case Kind::DateTime: {
            std::int64_t *out = mk.int64s(c);
            for (Py_ssize_t k = 0; k < n; ++k) out[k] = col.i[row(k)];
            break;
        }
        case Kind::F64: {
            double *out = mk.float64s(c);
            for (Py_ssize_t k = 0; k < n; ++k) out[k] = col.f[row(k)];
            break;
        }
        case Kind::Str:
        case Kind::Time:
            for (Py_ssize_t k = 0; k < n; ++k) mk.set_object(c, k, col.o[row(k)]);
            break;
        }
    }
    return mk.finish(string_dtype);
}

// The shaped table straight from the records, or nothing when the answer or
// the call holds anything that the general way might treat otherwise.
std::optional<nb::object> direct_table(Call &c, nb::handle results) {
    namespace arg = call_api_arg;
    nb::handle info = c[arg::COLUMN_INFO], sort_key = c[arg::SORT_KEY], ascending = c[arg::ASCENDING];
    if (c[arg::NO_CONVERT].ptr() != Py_False || !c[arg::PREPROCESSING_1].is_none() ||
        !c[arg::PREPROCESSING_2].is_none())
        return {};
    if (!PyList_CheckExact(info.ptr()) || !PyList_CheckExact(results.ptr())) return {};
    const Py_ssize_t n = PyList_GET_SIZE(results.ptr());
    if (n == 0 || !names_unchanged(c) || !g_loaded.route->on()) return {};

    Info in;
    int key_col;
    if (!read_column_info(c, info, in) || !sort_column(in, sort_key, ascending, key_col) ||
        !read_records(in, results, n) || !date_time_rules(in, n))
        return {};
    std::unordered_map<std::int64_t, nb::object> times;
    nb::object string_dtype = nb::none();
    if (final_values(in, n, times)) {
        // the one text type of the typing, "string" as pandas reads it now
        string_dtype = tables::string_dtype();
        if (!tables::is_na_text_dtype(string_dtype)) return {};
    }
    // the sort's row order, from the key column as the table holds it
    std::vector<Py_ssize_t> perm;
    if (key_col >= 0 && n > 1 &&
        !tables::sort_order(column_values(in.cols[(size_t) key_col], n, string_dtype), ascending.ptr() == Py_True,
                            n, perm))
        return {};
    return make_table(in.cols, perm, n, string_dtype);
}

// The shapes that the route makes, for its check: every column type, several
// columns of a type apart from each other, 0, 1 and more rows, and sorted
// with ties by a column of each type.
std::vector<tables::Shape> answer_shapes() {
    using T = tables::Type;
    const T date = date_type(unit_of(Kind::Date)), datetime = date_type(unit_of(Kind::DateTime));
    return {{"answer table",
             {{"DATE", date}, {"SYMBOL", T::text}, {"OPEN", T::int64}, {"CHG_PCT", T::float64},
              {"CLOSE", T::int64}, {"TIME", T::object}, {"NAME", T::text}, {"DATETIME", datetime},
              {"RATE", T::float64}, {"VOLUME", T::int64}},
             {0, 1, 7},
             false,
             false,
             {1, 0, 2, 3, 5}}};
}

}  // namespace

// ---------------------------------------------------------------------------

nb::object answer_table(Call &c, nb::handle results) {
    namespace arg = call_api_arg;
    if (auto table = direct_table(c, results)) return *table;
    nb::object df = getattr(HV_G(c, "pd"), "DataFrame")(results);
    int empty = PyObject_IsTrue(getattr(df, "empty").ptr());
    if (empty < 0) throw_current();
    if (empty) raise(PyExc_ValueError, "데이터 없음");

    if (c.truth(arg::NO_CONVERT) || c[arg::COLUMN_INFO].is_none()) return df;
    return HV_G(c, "format_columns")(df, nb::arg("column_info") = c[arg::COLUMN_INFO],
                                     nb::arg("sort_key") = c[arg::SORT_KEY],
                                     nb::arg("ascending") = c[arg::ASCENDING],
                                     nb::arg("preprocessing_1") = c[arg::PREPROCESSING_1],
                                     nb::arg("preprocessing_2") = c[arg::PREPROCESSING_2]);
}

void remember(Body &b) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw_current();
    Loaded &g = g_loaded;
    for (const char *name : {"pd", "datetime", "is_string_dtype", "is_datetime64_any_dtype",
                             "is_integer_dtype", "format_columns", "str", "int"}) {
        PyObject *key = PyUnicode_InternFromString(name);
        if (!key) throw_current();
        PyObject *v = PyDict_GetItemWithError(b.dict, key);
        if (!v && PyErr_Occurred()) throw_current();
        g.names.push_back({key, v ? Py_NewRef(v) : nullptr});
    }
    nb::object np = import("numpy"), pd = b.get("pd");
    g.np_int64 = getattr(np, "int64").release().ptr();
    g.np_float64 = getattr(np, "float64").release().ptr();
    g.np_empty = getattr(np, "empty").release().ptr();
    g.np_array = getattr(np, "array").release().ptr();
    g.pd_array = getattr(pd, "array").release().ptr();
    g.NA = getattr(pd, "NA").release().ptr();
    // checked here, once; off (every answer the general way) when anything of
    // it does not hold with this pandas
    g.route = &tables::route("answer", answer_shapes);
    g.route->show(b.dict);
}

}  // namespace hv::shaping
