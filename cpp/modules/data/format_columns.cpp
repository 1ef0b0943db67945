// halvik.data._core_, format_columns: the raw table of an answer made the
// table of a query (names, types and order of its column info, the
// service's packed dates and times parsed, rows sorted and numbered).  It is
// the general way of call_api's answers, taken wherever the direct route
// (answer_table.cpp) does not go, so that its results and errors stay
// exactly those of the data-frame library.
#include "format_columns.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/pyexpr.hpp>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace hv::shaping {

// (declared in format_columns.hpp)
bool packed_text_date(PyObject *item, int &form, std::int64_t &packed) {
    // The length is counted in UTF-8 bytes, so a text with non-ASCII characters may pass the
    // length test but then fails the digit test. A text that cannot be encoded answers no with the
    // Python error cleared, which leaves the caller free to try pandas.
    Py_ssize_t len;
    const char *s = PyUnicode_AsUTF8AndSize(item, &len);
    if (!s) {
        PyErr_Clear();
        return false;
    }
    if (len != 8 && len != 10) return false;
    packed = 0;
    for (Py_ssize_t k = 0; k < len; ++k) {
        // For "2023-01-02" the dashes at 4 and 7 are skipped and packed grows 2, 20, 202, 2023,
        // 20230 and so on to 20230102, the same number that "20230102" gives. The calendar is not
        // checked here: "20231399" is accepted as 20231399. On a false return packed may hold a
        // partial number and form is left unset.
        if (len == 10 && (k == 4 || k == 7)) {
            if (s[k] != '-') return false;
            continue;
        }
        if (s[k] < '0' || s[k] > '9') return false;
        packed = packed * 10 + (s[k] - '0');
    }
    form = (int) len;
    return true;
}

namespace {

// The unit is read from the dtype's text, byte order included. Another unit, such as "<M8[s]",
// gives the default with known false, and the callers then leave their native paths and let pandas
// build the column.
ParsedUnit unit_of(nb::handle parsed) {
    const std::string dtype = nb::cast<std::string>(getattr(getattr(parsed, "dtype"), "str"));
    if (dtype == "<M8[ns]") return {true, 1, "M8[ns]"};
    if (dtype == "<M8[us]") return {true, 1000, "M8[us]"};
    return {};
}

}  // namespace

const ParsedUnits &parsed_units() {
    // Run on the first call and then shared by the date, datetime and time rules. The result is
    // plain data with no Python references and is never freed. If pandas raises here, the static
    // stays uninitialised and the next call tries again.
    static const ParsedUnits *units = [] {
        nb::object pd = import("pandas");
        nb::object to_datetime = getattr(pd, "to_datetime"), series = getattr(pd, "Series");
        auto parse = [&](const char *text, const char *format) {
            nb::list l;
            l.append(nb::str(text));
            return format ? to_datetime(series(l), nb::arg("format") = format) : to_datetime(series(l));
        };
        auto *u = new ParsedUnits;
        u->date = unit_of(parse("20230102", nullptr));
        u->datetime = unit_of(parse("20230102093000", "%Y%m%d%H%M%S"));
        u->time = unit_of(parse("093000", "%H%M%S"));
        return u;
    }();
    return *units;
}

namespace {

namespace civil = hv::core::civil;

const char *const kFormatColumnsDoc =
    "데이터프레임의 컬럼 이름과 데이터 타입을 변형\n"
    "\n"
    "    :param pd.DataFrame df: API 호출결과 데이터프레임\n"
    "    :param List[Tuple[str, str, Any]] column_info: (\"API 호출결과의 열이름\", \"새 열이름\", "
    "\"새 데이터 타입\") 튜플의 리스트\n"
    "    :param Optional[Union[str, List[str]]] sort_key: 정렬 기준 컬럼 이름 문자열 또는 문자열 리스트\n"
    "    :param bool ascending: 정렬 순서, True이면 상승\n"
    "    :param Callable preprocessing_1: 1번 전처리\n"
    "    :param Callable preprocessing_2: 2번 전처리\n"
    "    :return pd.DataFrame: 데이터프레임\n"
    "    ";

// ---------------------------------------------------------------------------
// format_columns, with native paths for the service's packed dates and times
// ---------------------------------------------------------------------------

struct Ctx {
    Call &c;
    nb::object pd, np;
    nb::object is_string, is_datetime, is_integer;
};

// Python's own truth test. An object whose truth is undefined, such as a data frame, raises here
// instead of counting as true or false.
bool truthy(nb::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw_current();
    return r != 0;
}

// The values of a numpy-backed int64 column (or the int64 view of a
// datetime64[ns] column).
struct Int64Values {
    // The array that the values were read from; v is a separate copy, so later changes to the
    // frame do not alter it.
    nb::object array;
    std::vector<std::int64_t> v;
};

// Is the column's type the numpy type `dtype_str` (such as "<i8")?  A name
// that two columns share selects a table, which has no one type: no.
bool has_np_dtype(Ctx &x, nb::handle series, const char *dtype_str) {
    nb::object dtype = getattr_or_none(series, "dtype");
    nb::object np_dtype = getattr(x.np, "dtype");
    // Pandas extension types, such as the nullable Int64, are not numpy dtypes and answer no. So
    // does a failing isinstance test, whose error is dropped.
    if (PyObject_IsInstance(dtype.ptr(), np_dtype.ptr()) != 1) {
        PyErr_Clear();
        return false;
    }
    return nb::cast<std::string>(getattr(dtype, "str")) == dtype_str;
}

// Gives nullopt, with no Python error set, for a column of another type, so the caller can fall
// back to pandas.
std::optional<Int64Values> int64_values(Ctx &x, nb::handle series, const char *dtype_str) {
    if (!has_np_dtype(x, series, dtype_str)) return std::nullopt;
    Int64Values out;
    // The view reinterprets the 8-byte values without converting them: a date-time becomes its
    // count of units since 1970, and a missing one (NaT) becomes INT64_MIN, which the callers must
    // look for.
    out.array = getattr(getattr(series, "to_numpy")(), "view")("<i8");
    Py_buffer buf;
    if (PyObject_GetBuffer(out.array.ptr(), &buf, PyBUF_STRIDES | PyBUF_FORMAT) < 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    Py_ssize_t n = buf.ndim == 1 ? buf.shape[0] : 0;  // i < n: within the 1-D buffer and out.v
    out.v.resize((size_t) n);
    // A frame may store several columns in one block, so neighbouring values of this column can
    // lie further apart than 8 bytes. The step therefore comes from the buffer's stride.
    for (Py_ssize_t i = 0; i < n; ++i)
        std::memcpy(&out.v[(size_t) i], (const char *) buf.buf + i * buf.strides[0], 8);
    bool ok = buf.ndim == 1 && buf.itemsize == 8;
    PyBuffer_Release(&buf);
    if (!ok) return std::nullopt;
    return out;
}

// A date-time array of `unit` from nanosecond values (whole seconds: exact
// in either unit).
nb::object datetime_array(Ctx &x, const std::vector<std::int64_t> &ns, const ParsedUnit &unit) {
    nb::object arr = getattr(x.np, "empty")(ns.size(), "<i8");
    Py_buffer buf;
    check(PyObject_GetBuffer(arr.ptr(), &buf, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
    auto *out = static_cast<std::int64_t *>(buf.buf);
    // For 2023-01-02 the value 1672617600000000000 stays as it is with per_ns 1 and becomes
    // 1672617600000000 with per_ns 1000.
    for (size_t i = 0; i < ns.size(); ++i) out[i] = ns[i] / unit.per_ns;
    PyBuffer_Release(&buf);
    // The view relabels the integers written above without changing them, so per_ns and dtype must
    // describe the same unit.
    return getattr(arr, "view")(unit.dtype);
}

// A numpy dtype's str carries the byte order, as in "<M8[us]", while ParsedUnit holds the text
// without it. has_np_dtype compares the two texts exactly, so the sign is added here.
std::string np_dtype_text(const ParsedUnit &unit) { return std::string("<") + unit.dtype; }


// Text dates, all in one of the two forms, as days since the epoch.
std::optional<std::vector<std::int64_t>> text_date_days(nb::handle series) {
    // All or nothing: one missing value, one text of another shape or one refused date gives
    // nullopt, and the whole column goes to the pandas parser, whose result or error then stands.
    nb::object values = getattr(series, "tolist")();
    Py_ssize_t n = PyList_GET_SIZE(values.ptr());
    if (n == 0) return std::nullopt;
    std::vector<std::int64_t> days((size_t) n);
    int first = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {  // n: the new list's size, and days'
        PyObject *item = PyList_GET_ITEM(values.ptr(), i);
        int form;
        std::int64_t packed;
        if (!PyUnicode_Check(item) || !packed_text_date(item, form, packed)) return std::nullopt;
        // Zero means that no form has been seen yet, since a form is 8 or 10. A column with
        // "20230102" and then "2023-01-03" is turned down at the second item.
        if (first == 0) first = form;
        if (form != first || !civil::packed_date_days(packed, days[(size_t) i])) return std::nullopt;
    }
    return days;
}

// As with text dates, one refused value or an empty column gives nullopt, so the caller never
// writes a partly converted column.
std::optional<std::vector<std::int64_t>> packed_date_days(const std::vector<std::int64_t> &v) {
    if (v.empty()) return std::nullopt;
    std::vector<std::int64_t> days(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        if (!civil::packed_date_days(v[i], days[i])) return std::nullopt;
    return days;
}

std::vector<std::int64_t> days_to_ns(const std::vector<std::int64_t> &days) {
    std::vector<std::int64_t> ns(days.size());
    // Midnight of each day: 2023-01-02 is day 19359, which gives 1672617600000000000.
    for (size_t i = 0; i < days.size(); ++i) ns[i] = days[i] * civil::kNsPerDay;
    return ns;
}

void set_col(nb::handle df, const char *name, nb::handle value) { setitem(df, name, value); }
bool has_col(nb::handle df, const char *name) {
    int r = PySequence_Contains(getattr(df, "columns").ptr(), nb::str(name).ptr());
    if (r < 0) throw_current();
    return r == 1;
}

// DATE: text parsed by the date parser; anything else through its text form.
void date_rule(Ctx &x, nb::handle df) {
    // The order of the cases matters: text first, then int64 packed dates, then date-times that
    // need no work, then the general way. The frame is written once at most, after a conversion
    // has succeeded for the whole column.
    nb::object date = py::item(df, "DATE");
    nb::object to_datetime = getattr(x.pd, "to_datetime");
    const ParsedUnit &unit = parsed_units().date;
    if (truthy(x.is_string(date))) {
        if (auto days = unit.known ? text_date_days(date) : std::nullopt) {
            set_col(df, "DATE", datetime_array(x, days_to_ns(*days), unit));
            return;
        }
        set_col(df, "DATE", to_datetime(date));
        return;
    }
    if (auto ints = unit.known ? int64_values(x, date, "<i8") : std::nullopt) {
        if (auto days = packed_date_days(ints->v)) {
            set_col(df, "DATE", datetime_array(x, days_to_ns(*days), unit));
            return;
        }
    }
    // Date-times already of the parser's unit (missing ones and an empty
    // column included): kept unchanged.  Their text round trip gives back the
    // same values, except that the parser refuses a column mixing whole and
    // fractional seconds (two text formats), which holds valid date-times all
    // the same.
    if (unit.known && has_np_dtype(x, date, np_dtype_text(unit).c_str())) return;
    // The general way for the remaining types, and for int64 columns with a value that the native
    // path refused: each value is turned into text and pandas parses the result or raises.
    set_col(df, "DATE", to_datetime(getattr(date, "apply")(x.c.g("str"))));
}

// DATETIME: a packed time of day on the row's date (or on 1900-01-01).
void datetime_rule(Ctx &x, nb::handle df) {
    nb::object to_datetime = getattr(x.pd, "to_datetime");
    nb::object builtin_str = x.c.g("str");
    const ParsedUnits &units = parsed_units();
    if (has_col(df, "DATE")) {
        // A text DATE is converted in the frame itself, even when column info does not mark DATE
        // as a date-time, because the tests below need a date-time or integer column.
        nb::object date = py::item(df, "DATE");
        if (truthy(x.is_string(date))) {
            if (auto days = units.date.known ? text_date_days(date) : std::nullopt)
                set_col(df, "DATE", datetime_array(x, days_to_ns(*days), units.date));
            else
                set_col(df, "DATE", to_datetime(date));
        }
        nb::object dtcol = py::item(df, "DATETIME");
        if (truthy(x.is_string(dtcol))) set_col(df, "DATETIME", getattr(dtcol, "apply")(x.c.g("int")));

        // Both columns are fetched again because the assignments above may have replaced them; the
        // earlier objects would still hold the text.
        date = py::item(df, "DATE");
        dtcol = py::item(df, "DATETIME");
        std::optional<std::vector<std::int64_t>> days;
        nb::object date_text;
        if (truthy(x.is_datetime(date))) {
            // (the days of a DATE of either unit)
            for (const ParsedUnit &unit : {ParsedUnit{true, 1, "M8[ns]"}, ParsedUnit{true, 1000, "M8[us]"}}) {
                // The dtype must match exactly, so at most one of the two units gives values. Once
                // days is set, the other unit is skipped.
                auto steps = days ? std::nullopt : int64_values(x, date, np_dtype_text(unit).c_str());
                if (!steps) continue;
                bool nat = false;
                std::vector<std::int64_t> d(steps->v.size());
                for (size_t i = 0; i < d.size(); ++i) {
                    // One missing date rules out the native path for the whole column, and the
                    // text path below then handles it.
                    nat |= steps->v[i] == INT64_MIN;
                    // The divisor is the number of steps in a day, 86400000000 for microseconds.
                    // Flooring drops the time of day and keeps dates before 1970 right: one step
                    // before the epoch is day -1, where plain division would give day 0.
                    d[i] = civil::floor_div(steps->v[i], civil::kNsPerDay / unit.per_ns);
                }
                if (!nat && !d.empty()) days = std::move(d);
            }
            if (!days) date_text = getattr(getattr(date, "dt"), "strftime")("%Y%m%d");
        } else if (truthy(x.is_integer(date))) {
            // An integer DATE is only read here; the frame keeps its integers. On both branches
            // either days or date_text is set, which the code below relies on.
            if (auto ints = int64_values(x, date, "<i8")) days = packed_date_days(ints->v);
            if (!days)
                date_text = getattr(getattr(to_datetime(getattr(date, "apply")(builtin_str)), "dt"),
                                    "strftime")("%Y%m%d");
        } else {
            raise_args(PyExc_Exception, nb::make_tuple("DATETIME 열을 처리할 수 없음."));
        }
        if (days && units.datetime.known) {
            if (auto t = int64_values(x, dtcol, "<i8")) {
                std::vector<std::int64_t> ns(t->v.size());
                bool ok = t->v.size() == days->size();  // so (*days)[i] for each i < ns.size()
                for (size_t i = 0; ok && i < ns.size(); ++i) {
                    std::int64_t sec = 0;
                    ok = civil::packed_time_seconds(t->v[i], sec);
                    // Day 19359 with 34200 seconds (09:30:00) gives 1672651800000000000, which is
                    // 2023-01-02 09:30. The first refused time ends the loop, and nothing is
                    // written.
                    ns[i] = (*days)[i] * civil::kNsPerDay + sec * civil::kNsPerSecond;
                }
                if (ok) {
                    set_col(df, "DATETIME", datetime_array(x, ns, units.datetime));
                    return;
                }
            }
        }
        // Reached with days set when the times could not be taken natively. No date text was made
        // in that case, so it is made now from the column itself.
        if (days) {
            nb::object as_dates = truthy(x.is_datetime(date))
                                      ? nb::object(date)
                                      : to_datetime(getattr(date, "apply")(builtin_str));
            date_text = getattr(getattr(as_dates, "dt"), "strftime")("%Y%m%d");
        }
        // The last two digits are dropped and the lost leading zero is put back: 9300012 becomes
        // 93000, then "093000", and joined to "20230102" it is parsed as "20230102093000".
        nb::object time_text = getattr(getattr(steal(PyNumber_FloorDivide(dtcol.ptr(), nb::int_(100).ptr())),
                                               "apply")(builtin_str),
                                       "str");
        time_text = getattr(time_text, "pad")(6, nb::arg("fillchar") = "0");
        nb::object joined = steal(PyNumber_Add(date_text.ptr(), time_text.ptr()));
        set_col(df, "DATETIME", to_datetime(joined, nb::arg("format") = "%Y%m%d%H%M%S"));
        return;
    }
    // Without DATE, a text DATETIME is read as integers first, as with DATE.
    nb::object dtcol = py::item(df, "DATETIME");
    if (truthy(x.is_string(dtcol))) {
        set_col(df, "DATETIME", getattr(dtcol, "apply")(x.c.g("int")));
        dtcol = py::item(df, "DATETIME");
    }
    if (auto t = units.time.known ? int64_values(x, dtcol, "<i8") : std::nullopt) {
        std::vector<std::int64_t> ns(t->v.size());
        // An empty column is left to the parser below, which gives it its type.
        bool ok = !ns.empty();
        for (size_t i = 0; ok && i < ns.size(); ++i) {
            std::int64_t sec = 0;
            ok = civil::packed_time_seconds(t->v[i], sec);
            ns[i] = civil::kDay1900 * civil::kNsPerDay + sec * civil::kNsPerSecond;
        }
        if (ok) {
            set_col(df, "DATETIME", datetime_array(x, ns, units.time));
            return;
        }
    }
    nb::object time_text = getattr(getattr(steal(PyNumber_FloorDivide(dtcol.ptr(), nb::int_(100).ptr())),
                                           "apply")(builtin_str),
                                   "str");
    time_text = getattr(time_text, "pad")(6, nb::arg("fillchar") = "0");
    // With no date in the format, the parser supplies 1900-01-01, the same day that the native
    // path above adds.
    set_col(df, "DATETIME", to_datetime(time_text, nb::arg("format") = "%H%M%S"));
}

void time_rule(Ctx &x, nb::handle df) {
    // TIME is derived from DATETIME, so DATETIME must already be a date-time column. The rules run
    // in column info order: a DATETIME listed after TIME is still raw at this point and leads to
    // the exception.
    if (has_col(df, "DATETIME")) {
        nb::object dtcol = py::item(df, "DATETIME");
        if (truthy(x.is_datetime(dtcol))) {
            set_col(df, "TIME", getattr(getattr(dtcol, "dt"), "time"));
            return;
        }
    }
    raise_args(PyExc_Exception, nb::make_tuple("TIME 열을 처리할 수 없음."));
}

nb::object format_columns(Call &c) {
    nb::handle df = c[0], column_info = c[1], sort_key = c[2], ascending = c[3];
    nb::handle pre1 = c[4], pre2 = c[5];

    struct Entry {
        nb::object code, name, marker;
    };
    // Each entry holds its own references, so the callbacks below may change the list without
    // affecting the work in progress.
    std::vector<Entry> entries;
    Py_ssize_t n = PyList_GET_SIZE(column_info.ptr());
    // the list's size at each step: unpacking an entry may run code that changes it
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(column_info.ptr()); ++i) {
        auto v = unpack(nb::borrow(PyList_GET_ITEM(column_info.ptr(), i)), 3);
        entries.push_back({v[0], v[1], v[2]});
    }
    nb::list column_order;
    nb::dict rename_dict;
    for (auto &e : entries) column_order.append(e.name);
    for (auto &e : entries)
        if (truthy(e.code)) check(PyDict_SetItem(rename_dict.ptr(), e.code.ptr(), e.name.ptr()));

    // rename gives a new frame, so the columns set below do not appear in the caller's. An entry
    // with an empty code has no source column and is not in the mapping.
    nb::object work = getattr(df, "rename")(nb::arg("columns") = rename_dict);
    if (!pre1.is_none()) pre1(work);
    // Runs between the two callbacks: what preprocessing_1 puts in such a column is overwritten
    // with None, while preprocessing_2 can fill it. The return values of both are ignored, so they
    // must change the frame in place.
    for (auto &e : entries)
        if (!truthy(e.code)) setitem(work, e.name, Py_None);
    nb::dict type_dict;
    // A name listed twice keeps its first position but takes the last marker.
    for (auto &e : entries) check(PyDict_SetItem(type_dict.ptr(), e.name.ptr(), e.marker.ptr()));
    if (!pre2.is_none()) pre2(work);
    // The loop below walks type_dict and deletes the handled names from the copy, since a dict
    // must not shrink while it is iterated. What remains in the copy is what astype converts.
    nb::dict type_dict_copy = nb::borrow<nb::dict>(steal(PyDict_Copy(type_dict.ptr())));

    Ctx x{c, HV_G(c, "pd"), import("numpy"), HV_G(c, "is_string_dtype"),
          HV_G(c, "is_datetime64_any_dtype"), HV_G(c, "is_integer_dtype")};
    nb::object dtmod = HV_G(c, "datetime");
    nb::object dt_class = getattr(dtmod, "datetime"), time_class = getattr(dtmod, "time");

    for (auto [name, marker] : type_dict) {
        int is_dt = PyObject_RichCompareBool(marker.ptr(), dt_class.ptr(), Py_EQ);
        if (is_dt < 0) throw_current();
        if (is_dt) {
            if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "DATE") == 0)
                date_rule(x, work);
            else if (PyUnicode_Check(name.ptr()) &&
                     PyUnicode_CompareWithASCIIString(name.ptr(), "DATETIME") == 0)
                datetime_rule(x, work);
            else
                raise_args(PyExc_Exception,
                           nb::make_tuple("datetime 형식의 열이름은 DATE 또는 DATETIME 이어야만 함."));
            check(PyDict_DelItem(type_dict_copy.ptr(), name.ptr()));
            continue;
        }
        int is_time = PyObject_RichCompareBool(marker.ptr(), time_class.ptr(), Py_EQ);
        if (is_time < 0) throw_current();
        if (is_time) {
            if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "TIME") == 0)
                time_rule(x, work);
            else
                raise_args(PyExc_Exception, nb::make_tuple("time 형식의 열이름은 TIME 이어야만 함."));
            check(PyDict_DelItem(type_dict_copy.ptr(), name.ptr()));
        }
    }

    nb::object columns = getattr(work, "columns");
    for (auto [name, marker] : type_dict_copy) {
        // A column that the answer lacks is created with None, so that astype and the selection
        // below find it. DATE, DATETIME and TIME handled by the rules above are no longer in this
        // dict.
        int r = PySequence_Contains(columns.ptr(), name.ptr());
        if (r < 0) throw_current();
        if (!r) setitem(work, name, Py_None);
    }
    nb::object typed = getattr(work, "astype")(type_dict_copy);
    // Selecting by the list sets the order and drops columns that column info does not name, such
    // as helpers added by a callback.
    nb::object out = steal(PyObject_GetItem(typed.ptr(), column_order.ptr()));
    // Sorting comes after the conversion, so numbers sort as numbers (9 before 10, where text
    // would put "10" first). The key has to name a column that survived the selection.
    if (!sort_key.is_none())
        out = getattr(out, "sort_values")(sort_key, nb::arg("ascending") = ascending);
    // Rows are renumbered from 0 even without a sort, and the old index is discarded rather than
    // kept as a column.
    return getattr(out, "reset_index")(nb::arg("drop") = true);
}

}  // namespace

// In order, for sort_key, ascending, preprocessing_1 and preprocessing_2: no sort, ascending, no
// callbacks.
nb::tuple format_columns_defaults(Body &) { return nb::make_tuple(nb::none(), true, nb::none(), nb::none()); }

// The parameters' order is the order of c[0] to c[5] in format_columns, so the two have to change
// together.
const FuncSpec kFormatColumns{
    "format_columns", 91, kFormatColumnsDoc,
    {any("df", "pd.DataFrame"), list_("column_info", "List[Tuple[str, str, Any]]"),
     any("sort_key", "Optional[Union[str, List[str]]]"), any("ascending", "bool"),
     any("preprocessing_1", "Optional[Callable]"), any("preprocessing_2", "Optional[Callable]")},
    2, "pd.DataFrame", format_columns, format_columns_defaults};

}  // namespace hv::shaping
