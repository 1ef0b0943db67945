// halvik.data._core_, the answer side of call_api: from the `results` of an
// answer to the table that call_api returns.
//
// Most answers hold nothing unusual: every record has the same fields, each
// field one kind of value in the forms the service sends.  Those are read
// straight from the records into each column's final array and the table is
// made once ("the direct route").  Anything else goes the general way, the
// raw table first and format_columns (format_columns.cpp) on it, so that its
// results and errors stay exactly those of the data-frame library.
#include "answer_table.hpp"

#include "format_columns.hpp"

#include <halvik/core/civil.hpp>
#include <datetime.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace hv::shaping {

namespace {

namespace civil = hv::core::civil;

// What the route stands in for, kept when the module loads: the module's own
// format_columns, the names that the general way looks up at each call, and
// the library functions whose results the route must give.
struct Loaded {
    struct Name {
        PyObject *key;
        PyObject *value;  // nullptr: the module does not bind the name
    };
    std::vector<Name> names;
    PyObject *pd = nullptr, *np_int64 = nullptr, *np_float64 = nullptr;
    PyObject *np_empty = nullptr, *np_array = nullptr, *pandas_dtype = nullptr, *nargsort = nullptr;
    PyObject *range_index = nullptr;
    // the table's parts, as the data-frame library puts a table together
    // itself; nullptr where this version of it has no such part
    PyObject *block = nullptr, *placement = nullptr, *manager = nullptr, *index = nullptr,
             *from_manager = nullptr;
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

// Arrays of the columns' final values, in the row order `perm` (empty: the
// records' order).
struct Maker {
    const std::vector<Py_ssize_t> &perm;
    Py_ssize_t n;
    nb::handle string_dtype;  // the typing's text type, when there are text columns

    Py_ssize_t row(Py_ssize_t k) const { return perm.empty() ? k : perm[(size_t) k]; }

    // One row of numbers per column, as an array of shape (len(rows), n), or
    // of shape (n,) for a single column when `flat`.
    template <class T>
    nb::object numbers(std::initializer_list<const std::vector<T> *> rows, const char *dtype,
                       bool flat = false) const {
        std::vector<const std::vector<T> *> v(rows);
        return numbers(v, dtype, flat);
    }
    template <class T>
    nb::object numbers(const std::vector<const std::vector<T> *> &rows, const char *dtype,
                       bool flat = false) const {
        nb::object arr = flat ? steal(PyObject_CallFunction(g_loaded.np_empty, "ns", n, dtype))
                              : steal(PyObject_CallFunction(g_loaded.np_empty, "(nn)s",
                                                            (Py_ssize_t) rows.size(), n, dtype));
        Py_buffer buf;
        check(PyObject_GetBuffer(arr.ptr(), &buf, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
        T *out = static_cast<T *>(buf.buf);
        for (const std::vector<T> *v : rows)
            for (Py_ssize_t k = 0; k < n; ++k) *out++ = (*v)[(size_t) row(k)];
        PyBuffer_Release(&buf);
        return arr;
    }
    // A list of the objects, None where there are none (`v` empty).
    nb::object objects(const std::vector<PyObject *> &v) const {
        nb::object list = steal(PyList_New(n));
        for (Py_ssize_t k = 0; k < n; ++k)
            PyList_SET_ITEM(list.ptr(), k, Py_NewRef(v.empty() ? Py_None : v[(size_t) row(k)]));
        return list;
    }
    nb::object texts(const Column &col) const {
        nb::object cls = getattr(string_dtype, "construct_array_type")();
        return getattr(cls, "_from_sequence")(objects(col.o), nb::arg("dtype") = string_dtype);
    }
    nb::object object_array(const Column &col) const {
        return steal(PyObject_CallFunction(g_loaded.np_array, "Os", objects(col.o).ptr(), "O"));
    }
    // One column alone, as the table holds it.
    nb::object column(const Column &col) const {
        switch (col.kind) {
        case Kind::I64:
            return numbers({&col.i}, "<i8", true);
        case Kind::F64:
            return numbers({&col.f}, "<f8", true);
        case Kind::Date:
        case Kind::DateTime:
            return getattr(numbers({&col.i}, "<i8", true), "view")("M8[ns]");
        case Kind::Str:
            return texts(col);
        case Kind::Time:
            return object_array(col);
        }
        return nb::none();
    }
};

// The table of the columns in one go, laid out as the data-frame library lays
// out a table that it makes itself: the numbers of one type in one block.
nb::object make_table(const std::vector<Column> &cols, const Maker &mk) {
    std::vector<const std::vector<std::int64_t> *> ints, dates;
    std::vector<const std::vector<double> *> floats;
    nb::list at_int, at_float, at_date, names;
    nb::list blocks;
    auto block = [&](nb::handle values, nb::handle placement) {
        blocks.append(nb::handle(g_loaded.block)(values, nb::handle(g_loaded.placement)(placement)));
    };
    for (size_t k = 0; k < cols.size(); ++k) {
        const Column &col = cols[k];
        nb::int_ at((Py_ssize_t) k);
        names.append(nb::handle(col.name));
        switch (col.kind) {
        case Kind::I64:
            ints.push_back(&col.i), at_int.append(at);
            break;
        case Kind::F64:
            floats.push_back(&col.f), at_float.append(at);
            break;
        case Kind::Date:
        case Kind::DateTime:
            dates.push_back(&col.i), at_date.append(at);
            break;
        case Kind::Str:
            block(mk.texts(col), at);
            break;
        case Kind::Time:
            block(getattr(mk.object_array(col), "reshape")(1, mk.n), at);
            break;
        }
    }
    if (!ints.empty()) block(mk.numbers(ints, "<i8"), at_int);
    if (!floats.empty()) block(mk.numbers(floats, "<f8"), at_float);
    if (!dates.empty()) block(getattr(mk.numbers(dates, "<i8"), "view")("M8[ns]"), at_date);
    nb::object columns = nb::handle(g_loaded.index)(
        steal(PyObject_CallFunction(g_loaded.np_array, "Os", names.ptr(), "O")));
    nb::object rows = steal(PyObject_CallFunction(g_loaded.range_index, "n", mk.n));
    nb::list axes;
    axes.append(columns);
    axes.append(rows);
    nb::object manager = nb::handle(g_loaded.manager)(nb::tuple(blocks), axes, nb::arg("verify_integrity") = false);
    return nb::handle(g_loaded.from_manager)(manager, nb::arg("axes") = getattr(manager, "axes"));
}

// The shaped table straight from the records, or nothing when the answer or
// the call holds anything that the general way might treat otherwise.
std::optional<nb::object> direct_table(Call &c, nb::handle results) {
    nb::handle info = c[2], sort_key = c[3], ascending = c[4];
    if (c[7].ptr() != Py_False || !c[5].is_none() || !c[6].is_none()) return {};
    if (!PyList_CheckExact(info.ptr()) || !PyList_CheckExact(results.ptr())) return {};
    const Py_ssize_t n = PyList_GET_SIZE(results.ptr());
    if (n == 0 || !g_loaded.block || !names_unchanged(c)) return {};

    // The column info: every entry of a form the route knows.
    nb::object dtmod = nb::borrow(PyDict_GetItemString(c.globals, "datetime"));
    nb::object dt_class = getattr(dtmod, "datetime"), time_class = getattr(dtmod, "time");
    const Py_ssize_t m = PyList_GET_SIZE(info.ptr());
    std::vector<Column> cols;
    cols.reserve((size_t) m);
    nb::dict by_name, by_code;  // -> column number
    int date_col = -1, datetime_col = -1, named_date = -1;
    for (Py_ssize_t k = 0; k < m; ++k) {
        PyObject *e = PyList_GET_ITEM(info.ptr(), k);
        PyObject *const *item;
        if (PyTuple_CheckExact(e) && PyTuple_GET_SIZE(e) == 3)
            item = &PyTuple_GET_ITEM(e, 0);
        else if (PyList_CheckExact(e) && PyList_GET_SIZE(e) == 3)
            item = &PyList_GET_ITEM(e, 0);
        else
            return {};
        PyObject *code = item[0], *name = item[1], *marker = item[2];
        if (!PyUnicode_CheckExact(code) || !PyUnicode_CheckExact(name)) return {};
        const bool has_code = PyUnicode_GET_LENGTH(code) > 0;
        Kind kind;
        if (marker == dt_class.ptr()) {
            if (is_text(name, "DATE"))
                kind = Kind::Date, date_col = (int) k;
            else if (is_text(name, "DATETIME"))
                kind = Kind::DateTime, datetime_col = (int) k;
            else
                return {};
            if (!has_code) return {};
        } else if (marker == time_class.ptr()) {
            // TIME is made from a DATETIME that its rule has already made
            if (!is_text(name, "TIME") || datetime_col < 0) return {};
            kind = Kind::Time;
        } else if (marker == g_loaded.np_int64) {
            if (!has_code) return {};  // no value for an integer: the typing fails
            kind = Kind::I64;
        } else if (marker == g_loaded.np_float64) {
            kind = Kind::F64;
        } else if (is_text(marker, "string")) {
            kind = Kind::Str;
        } else {
            return {};
        }
        if (is_text(name, "DATE")) named_date = (int) k;
        nb::int_ number((Py_ssize_t) k);
        if (PyDict_Contains(by_name.ptr(), name)) return {};
        check(PyDict_SetItem(by_name.ptr(), name, number.ptr()));
        if (has_code) {
            if (PyDict_Contains(by_code.ptr(), code)) return {};
            check(PyDict_SetItem(by_code.ptr(), code, number.ptr()));
        }
        cols.push_back({kind, has_code ? code : nullptr, name});
    }
    // DATETIME reads DATE as the DATE rule leaves it only when both are dates
    if (datetime_col >= 0 && named_date >= 0 && named_date != date_col) return {};

    int key_col = -1;
    if (!sort_key.is_none()) {
        if (!PyUnicode_CheckExact(sort_key.ptr())) return {};
        PyObject *k = PyDict_GetItemWithError(by_name.ptr(), sort_key.ptr());
        if (!k) {
            if (PyErr_Occurred()) throw_current();
            return {};
        }
        if (ascending.ptr() != Py_True && ascending.ptr() != Py_False) return {};
        key_col = (int) PyLong_AsSsize_t(k);
    }

    // The records: the fields of the first one, in its order; each field a
    // code of the column info or an extra that nothing of the shaping reads.
    PyObject *first = PyList_GET_ITEM(results.ptr(), 0);
    if (!PyDict_CheckExact(first)) return {};
    const Py_ssize_t width = PyDict_GET_SIZE(first);
    if (width == 0) return {};
    const Py_ssize_t ncodes = PyDict_GET_SIZE(by_code.ptr());
    struct Slot {
        PyObject *key;
        int col;  // -1: an extra field
    };
    std::vector<Slot> layout;
    layout.reserve((size_t) width);
    nb::dict extras;
    {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(first, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return {};
            PyObject *k = PyDict_GetItemWithError(by_code.ptr(), key);
            if (k) {
                layout.push_back({key, (int) PyLong_AsSsize_t(k)});
                continue;
            }
            if (PyErr_Occurred()) throw_current();
            if (PyDict_Contains(by_name.ptr(), key) || is_text(key, "DATE") || is_text(key, "DATETIME") ||
                is_text(key, "TIME"))
                return {};
            check(PyDict_SetItem(extras.ptr(), key, Py_None));
            layout.push_back({key, -1});
        }
    }
    if ((Py_ssize_t) layout.size() - PyDict_GET_SIZE(extras.ptr()) != ncodes) return {};

    for (Column &col : cols) {
        if (!col.code && col.kind != Kind::Time) continue;  // added empty
        if (col.kind == Kind::F64)
            col.f.resize((size_t) n);
        else if (col.kind == Kind::Str)
            col.o.resize((size_t) n);
        else
            col.i.resize((size_t) n);
    }
    for (Py_ssize_t r = 0; r < n; ++r) {
        PyObject *rec = PyList_GET_ITEM(results.ptr(), r);
        if (!PyDict_CheckExact(rec) || PyDict_GET_SIZE(rec) != width) return {};
        Py_ssize_t pos = 0, j = 0, seen = 0;
        PyObject *key, *value;
        while (PyDict_Next(rec, &pos, &key, &value)) {
            int at;
            if (key == layout[(size_t) j].key) {  // the decoder shares the texts of the keys
                at = layout[(size_t) j].col;
            } else {
                PyObject *k = PyDict_GetItemWithError(by_code.ptr(), key);
                if (k) {
                    at = (int) PyLong_AsSsize_t(k);
                } else {
                    if (PyErr_Occurred()) throw_current();
                    int extra = PyDict_Contains(extras.ptr(), key);
                    if (extra < 0) throw_current();
                    if (!extra) return {};
                    at = -1;
                }
            }
            ++j;
            if (at < 0) continue;
            ++seen;
            if (!store(cols[(size_t) at], r, value)) return {};
        }
        if (seen != ncodes) return {};
    }

    // The date and time rules.
    if (datetime_col >= 0) {
        Column &dtc = cols[(size_t) datetime_col];
        const std::vector<std::int64_t> *days = date_col >= 0 ? &cols[(size_t) date_col].i : nullptr;
        for (Py_ssize_t r = 0; r < n; ++r) {
            std::int64_t sec;
            if (!civil::packed_time_seconds(dtc.i[(size_t) r], sec)) return {};
            std::int64_t day = days ? (*days)[(size_t) r] : civil::kDay1900;
            dtc.i[(size_t) r] = day * civil::kNsPerDay + sec * civil::kNsPerSecond;
        }
        for (Column &col : cols) {
            if (col.kind != Kind::Time) continue;
            for (Py_ssize_t r = 0; r < n; ++r) {
                std::int64_t ns = dtc.i[(size_t) r];
                col.i[(size_t) r] = (ns - civil::floor_div(ns, civil::kNsPerDay) * civil::kNsPerDay) /
                                    civil::kNsPerSecond;
            }
        }
    }

    // Every column's final values: dates as nanoseconds, times of day as
    // objects, a column without a field missing everywhere.
    std::unordered_map<std::int64_t, nb::object> times;
    bool texts = false;
    for (Column &col : cols) {
        switch (col.kind) {
        case Kind::Date:
            for (std::int64_t &v : col.i) v *= civil::kNsPerDay;
            break;
        case Kind::F64:
            if (col.f.empty()) col.f.assign((size_t) n, std::numeric_limits<double>::quiet_NaN());
            break;
        case Kind::Time:
            col.o.resize((size_t) n);
            for (Py_ssize_t r = 0; r < n; ++r) {
                std::int64_t s = col.i[(size_t) r];
                nb::object &t = times[s];
                if (!t.is_valid())
                    t = steal(PyTime_FromTime((int) (s / 3600), (int) (s / 60 % 60), (int) (s % 60), 0));
                col.o[(size_t) r] = t.ptr();
            }
            break;
        case Kind::Str:
            texts = true;
            break;
        default:
            break;
        }
    }
    // the one text type of the typing, as it reads "string" now
    nb::object string_dtype;
    if (texts) string_dtype = steal(PyObject_CallOneArg(g_loaded.pandas_dtype, HV_STR("string")));

    // The sort's row order, from the key column as the table holds it.
    std::vector<Py_ssize_t> perm;
    if (key_col >= 0 && n > 1) {
        Maker as_is{perm, n, string_dtype};
        nb::object key = as_is.column(cols[(size_t) key_col]);
        nb::object order = nb::handle(g_loaded.nargsort)(key, nb::arg("kind") = "quicksort",
                                                         nb::arg("ascending") = ascending,
                                                         nb::arg("na_position") = "last");
        nb::object idx = getattr(order, "astype")("<i8", nb::arg("copy") = false);
        Py_buffer buf;
        check(PyObject_GetBuffer(idx.ptr(), &buf, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT));
        const std::int64_t *p = static_cast<const std::int64_t *>(buf.buf);
        bool sorted = buf.len == (Py_ssize_t) (n * 8);
        for (Py_ssize_t k = 0; sorted && k < n; ++k) sorted = p[k] == k;
        if (!sorted) perm.assign(p, p + buf.len / 8);
        PyBuffer_Release(&buf);
        if (!sorted && (Py_ssize_t) perm.size() != n) return {};
    }
    return make_table(cols, Maker{perm, n, string_dtype});
}

// Does a table put together from the parts equal the table that the library
// makes of the same columns itself (values, types, labels)?  A version of the
// library whose parts take other arguments, or mean other things, fails here
// once, when the module loads, rather than at a query.
bool parts_work() {
    try {
        const Py_ssize_t n = 2;
        nb::object names[] = {nb::str("D"), nb::str("S"), nb::str("I"), nb::str("F"), nb::str("T")};
        nb::object text = nb::str("x"), time = steal(PyTime_FromTime(9, 30, 0, 0));
        std::vector<Column> cols = {
            {Kind::Date, nullptr, names[0].ptr(), {0, civil::kNsPerDay}},
            {Kind::Str, nullptr, names[1].ptr(), {}, {}, {text.ptr(), text.ptr()}},
            {Kind::I64, nullptr, names[2].ptr(), {-1, 1}},
            {Kind::F64, nullptr, names[3].ptr(), {}, {0.5, std::numeric_limits<double>::quiet_NaN()}},
            {Kind::Time, nullptr, names[4].ptr(), {}, {}, {time.ptr(), time.ptr()}},
        };
        std::vector<Py_ssize_t> as_is;
        nb::object string_dtype = steal(PyObject_CallOneArg(g_loaded.pandas_dtype, HV_STR("string")));
        Maker mk{as_is, n, string_dtype};
        nb::object got = make_table(cols, mk);
        nb::dict by_name;
        for (const Column &col : cols) check(PyDict_SetItem(by_name.ptr(), col.name, mk.column(col).ptr()));
        nb::object want = getattr(nb::handle(g_loaded.pd), "DataFrame")(by_name);
        for (const char *part : {"dtypes", "columns", "index"})
            if (!nb::cast<bool>(getattr(getattr(got, part), "equals")(getattr(want, part)))) return false;
        return nb::cast<bool>(getattr(got, "equals")(want));
    } catch (nb::python_error &) {
        return false;
    } catch (nb::cast_error &) {
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

nb::object answer_table(Call &c, nb::handle results) {
    if (auto table = direct_table(c, results)) return *table;
    nb::object df = getattr(HV_G(c, "pd"), "DataFrame")(results);
    int empty = PyObject_IsTrue(getattr(df, "empty").ptr());
    if (empty < 0) throw_current();
    if (empty) raise(PyExc_ValueError, "데이터 없음");

    if (c.truth(7) || c[2].is_none()) return df;
    return HV_G(c, "format_columns")(df, nb::arg("column_info") = c[2], nb::arg("sort_key") = c[3],
                                     nb::arg("ascending") = c[4], nb::arg("preprocessing_1") = c[5],
                                     nb::arg("preprocessing_2") = c[6]);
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
    g.pd = b.get("pd").release().ptr();
    nb::object np = import("numpy");
    g.np_int64 = getattr(np, "int64").release().ptr();
    g.np_float64 = getattr(np, "float64").release().ptr();
    g.np_empty = getattr(np, "empty").release().ptr();
    g.np_array = getattr(np, "array").release().ptr();
    g.pandas_dtype = getattr(import("pandas.api.types"), "pandas_dtype").release().ptr();
    g.nargsort = getattr(import("pandas.core.sorting"), "nargsort").release().ptr();
    g.range_index = getattr(b.get("pd"), "RangeIndex").release().ptr();
    // The parts of a table: inner names of the library, which another version
    // of it may lack; the answers then all go the general way.
    try {
        nb::object block = getattr(import("pandas.core.internals.blocks"), "new_block_2d");
        nb::object placement = getattr(import("pandas._libs.internals"), "BlockPlacement");
        nb::object manager = getattr(import("pandas.core.internals.managers"), "BlockManager");
        nb::object index = getattr(getattr(b.get("pd"), "Index"), "_simple_new");
        nb::object from_manager = getattr(getattr(b.get("pd"), "DataFrame"), "_from_mgr");
        g.block = block.release().ptr();
        g.placement = placement.release().ptr();
        g.manager = manager.release().ptr();
        g.index = index.release().ptr();
        g.from_manager = from_manager.release().ptr();
    } catch (nb::python_error &) {
    }
    if (g.block && !parts_work()) g.block = nullptr;
}

}  // namespace hv::shaping
