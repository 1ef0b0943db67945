// Signal tests: the crossing tests cross_value and cross, computed here with
// the data-frame library alone, and the above/below tests above_value,
// below_value, below and above, stored under a caller's column name.
#include <halvik/pyexpr.hpp>
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// --- crossing tests -----------------------------------------------------------

#define HV_TA_CROSS_OUT_LINES                                                  \
    "    :param str out_column_up: 첫 번째 시그널이 두 번째 시그널보다 커지는 지점을 표시할\n" \
    "      출력 컬럼 이름. 디폴트 \"CROSS_UP\".\n"                              \
    "    :param str out_column_down: 첫 번째 시그널이 두 번째 시그널보다 작아지는 지점을 표시할\n" \
    "      출력 컬럼 이름. 디폴트 \"CROSS_DOWN\".\n"
// The result holds booleans, not 1 and 0, because it comes straight from comparisons in
// `up_cross`.
#define HV_TA_CROSS_RETURN_LINE                                                \
    "    :return pd.DataFrame: 교차 지점은 True, 나머지는 False인 교차 컬럼이 포함된\n" \
    "      pandas 데이터프레임\n"
// One blank line before the example here.
#define HV_TA_CROSS_EXAMPLE_HEAD "\n    ##### 예제 코드\n\n"

// In the example the signal is above 1 from row 2 (counting from 0) to row 4. CROSS_UP is True on
// row 2 only and CROSS_DOWN on row 6 only: rows 1 and 5, where the signal equals 1, count as
// touching the level and not as crossing it.
const char *const kCrossValueDoc =
    "\n"
    "    시그널이 설정값을 교차하는 지점을 찾아내는 함수\n"
    "\n"
    "    :param pd.DataFrame df: 시그널 컬럼을 포함한 pandas 데이터프레임\n"
    "    :param str column: 시그널 컬럼 이름.\n"
    "    :param float value: 설정값.\n"
    HV_TA_CROSS_OUT_LINES
    HV_TA_INPLACE_LINES
    HV_TA_CROSS_RETURN_LINE
    HV_TA_CROSS_EXAMPLE_HEAD
    "    >>> import pandas as pd\n"
    "    >>> import halvik as hv\n"
    "    >>> df = pd.DataFrame({\"A\": [0, 1, 2, 3, 2, 1, 0, 0]})\n"
    "    >>> df = hv.cross_value(df, \"A\", 1)\n"
    "    ";

// Column B is 1 throughout, so this gives the same two crossings as the `cross_value` example.
const char *const kCrossDoc =
    "\n"
    "    두 시그널이 교차하는 지점을 찾아내는 함수\n"
    "\n"
    "    :param pd.DataFrame df: 두 시그널 컬럼을 포함한 pandas 데이터프레임\n"
    "    :param str column_a: A 시그널 컬럼 이름.\n"
    "    :param str column_b: B 시그널 컬럼 이름.\n"
    HV_TA_CROSS_OUT_LINES
    HV_TA_INPLACE_LINES
    HV_TA_CROSS_RETURN_LINE
    HV_TA_CROSS_EXAMPLE_HEAD
    "    >>> import pandas as pd\n"
    "    >>> import halvik as hv\n"
    "    >>> df = pd.DataFrame({\"A\": [0, 1, 2, 3, 2, 1, 0, 0], \"B\": [1, 1, 1, 1, 1, 1, 1, 1]})\n"
    "    >>> df = hv.cross(df, \"A\", \"B\")\n"
    "    ";

// True where `a` is above `b` on this row and was at or below it on the row
// before; the first row has no row before and is never flagged.
nb::object up_cross(nb::handle a, nb::handle b) {
    // Created on the first call and kept for the life of the process. Both `shift` calls only
    // borrow it, so it must not be released here.
    static PyObject *one = PyLong_FromLong(1);
    if (!one) throw_current();
    // pandas compares two series only if their row labels are identical and raises otherwise. Two
    // columns of one table meet this, and so does the series that `cross_value_hook` builds.
    nb::object current = steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GT));
    nb::object a1 = steal(PyObject_CallMethodOneArg(a.ptr(), HV_STR("shift"), one));
    nb::object b1 = steal(PyObject_CallMethodOneArg(b.ptr(), HV_STR("shift"), one));
    // The shift leaves row 0 empty, and a comparison with NaN is false, which is what keeps the
    // first row unflagged. The same holds around gaps: for 0, NaN, 2 against a level of 1 nothing
    // is flagged, because the last row has no usable predecessor. The equality in `<=` lets a
    // signal that rests on the level and then rises count once.
    nb::object previous = steal(PyObject_RichCompare(a1.ptr(), b1.ptr(), Py_LE));
    // The elementwise `&` is needed; Python's `and` would ask a whole series for one truth value,
    // which pandas refuses.
    return steal(PyNumber_And(current.ptr(), previous.ptr()));
}

// Whether a signal holds unsigned integers, whose negation wraps around
// instead of reversing the order.  A signal without a dtype (a table, when
// the label is not unique) counts as not unsigned.
bool is_unsigned(nb::handle s) {
    // Kept as a raw pointer at first because a missing attribute is an expected outcome here, not
    // an error to pass on.
    PyObject *dtype = PyObject_GetAttr(s.ptr(), HV_STR("dtype"));
    if (!dtype) {
        // Only a missing attribute means "no dtype". Other exceptions raised by the lookup go on
        // to the caller.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
        // The pending exception has to go before a normal return, or later Python calls would run
        // with an error already set.
        PyErr_Clear();
        return false;
    }
    // From here the new reference is owned and is released on each way out, including a throw from
    // the next lookup.
    nb::object dt = steal(dtype);
    nb::object kind = steal(PyObject_GetAttr(dt.ptr(), HV_STR("kind")));
    // The kind is a one-letter string, `u` for every unsigned width; signed integers give `i` and
    // floats `f`. The type check comes first because the comparison function accepts only a
    // string, and it returns 0 on equality.
    return PyUnicode_Check(kind.ptr()) && PyUnicode_CompareWithASCIIString(kind.ptr(), "u") == 0;
}

// The down-crossings are the up-crossings of the negated signals.  Unsigned
// signals would wrap when negated (every down-crossing lost), so for them the
// down-crossings are the up-crossings of b over a: the same comparisons.
// Both columns are computed before either is written: a signal that compares
// but cannot be negated fails with the table untouched.
nb::object write_crossings(Call &c, const Module &m, nb::object table, nb::handle a, nb::handle b) {
    nb::object up = up_cross(a, b);
    nb::object down;
    // One unsigned side is enough, since both signals would be negated. With 8-bit values a fall
    // from 1 to 0 against a level of 1 would become 0 > 255, which is false; swapping the
    // arguments tests 1 > 0 now and 1 <= 1 before, which is true.
    if (is_unsigned(a) || is_unsigned(b)) {
        down = up_cross(b, a);
    } else {
        // Negation turns "below" into "above": 0 against 1 becomes 0 > -1, so `up_cross` serves
        // both directions, and a touch is treated the same way in each.
        nb::object na = steal(PyNumber_Negative(a.ptr()));
        nb::object nb_ = steal(PyNumber_Negative(b.ptr()));
        down = up_cross(na, nb_);
    }
    // The names are the caller's and may match an input column, which is harmless because both
    // results already exist. If the two names are equal, the down-crossings written second replace
    // the up-crossings.
    setitem(table, c[m.index("out_column_up")], up);
    setitem(table, c[m.index("out_column_down")], down);
    return table;
}

}  // namespace

// Unlike the hook below, this function has external linkage. `a` and `b` own their signals until
// the call returns, as `write_crossings` only borrows them. Naming the same column twice flags
// nothing, since no value is above itself.
nb::object cross_columns(Call &c, const Module &m, nb::object table) {
    nb::object a = py::item(table, c[m.index("column_a")]);
    nb::object b = py::item(table, c[m.index("column_b")]);
    return write_crossings(c, m, std::move(table), a, b);
}

namespace {

// The set value as a series of the signal's row labels: pd.Series(value, index=...).
nb::object cross_value_hook(Call &c, const Module &m, nb::object table) {
    nb::object a = py::item(table, c[m.index("column")]);
    // The signal's own labels are needed: with the default labels 0, 1, 2 the comparison against a
    // table indexed by date would raise.
    nb::object index = steal(PyObject_GetAttr(a.ptr(), HV_STR("index")));
    nb::object series = steal(PyObject_GetAttr(HV_G(c, "pd").ptr(), HV_STR("Series")));
    // A plain number would do for the comparison but has no `shift`, which `up_cross` calls on
    // both sides. Given one value and an index, pandas repeats the value on each row.
    nb::object b = series(nb::handle(c[m.index("value")]), nb::arg("index") = index);
    return write_crossings(c, m, std::move(table), a, b);
}

// --- above and below tests ------------------------------------------------------

#define HV_TA_SIGNAL_EXAMPLE(table, call)                                      \
    HV_TA_EXAMPLE_HEAD                                                         \
    "    >>> import pandas as pd\n"                                            \
    "    >>> import halvik as hv\n"                                            \
    "    >>> df = pd.DataFrame({" table "})\n"                                 \
    "    >>> df = " call "\n"                                                  \
    "    "
// The signal passes 1 on the way up and again on the way down, so the examples show how equality
// is treated. Against 1, the "above" test is True on rows 1 to 5 and the "below" test on rows 0,
// 1, 5 and 6.
#define HV_TA_SIGNAL_A "\"A\": [0, 1, 2, 3, 2, 1, 0]"
#define HV_TA_SIGNAL_AB "\"A\": [0, 1, 2, 3, 2, 1, 0], \"B\": [1, 1, 1, 1, 1, 1, 1]"

// `out` is the default column name as a literal. The same name is given again when the module is
// built, and the two must be changed together or the docstring states a default that is not used.
#define HV_TA_VALUE_TEST_DOC(title, out, call)                                 \
    "\n"                                                                       \
    "    " title "\n"                                                          \
    "\n"                                                                       \
    HV_TA_DF_LINE                                                              \
    "    :param str column: 입력 컬럼 이름.\n"                                  \
    "    :param float value: 기준 설정값.\n"                                    \
    "    :param str out_column: 출력 컬럼 이름. 디폴트 \"" out "\".\n"          \
    HV_TA_INPLACE_LINES                                                        \
    HV_TA_RETURN_LINE                                                          \
    HV_TA_SIGNAL_EXAMPLE(HV_TA_SIGNAL_A, call)

#define HV_TA_COLUMN_TEST_DOC(title, out, call)                                \
    "\n"                                                                       \
    "    " title "\n"                                                          \
    "\n"                                                                       \
    "    :param pd.DataFrame df: pandas 데이터프레임\n"                          \
    "    :param str column_a: 입력 컬럼 A의 이름.\n"                             \
    "    :param str column_b: 입력 컬럼 B의 이름.\n"                             \
    "    :param str out_column: 출력 컬럼 이름. 디폴트 \"" out "\".\n"          \
    HV_TA_INPLACE_LINES                                                        \
    HV_TA_RETURN_LINE                                                          \
    HV_TA_SIGNAL_EXAMPLE(HV_TA_SIGNAL_AB, call)

const char *const kAboveValueDoc = HV_TA_VALUE_TEST_DOC(
    "시계열 값이 기준 설정값 이상이면 True, 미만이면 False를 반환하는 함수", "ABOVE",
    "hv.above_value(df, \"A\", 1)");
const char *const kBelowValueDoc = HV_TA_VALUE_TEST_DOC(
    "시계열 값이 기준 설정값 이하이면 True, 초과면 False를 반환하는 함수", "BELOW",
    "hv.below_value(df, \"A\", 1)");
const char *const kAboveDoc = HV_TA_COLUMN_TEST_DOC(
    "A 시계열 값이 B 시계열 값 이상이면 True, 미만이면 False를 반환하는 함수", "ABOVE",
    "hv.above(df, \"A\", \"B\")");
const char *const kBelowDoc = HV_TA_COLUMN_TEST_DOC(
    "A 시계열 값이 B 시계열 값 이하이면 True, 초과면 False를 반환하는 함수", "BELOW",
    "hv.below(df, \"A\", \"B\")");

// `asint` is fixed to false and is no parameter of the Python function, so the column holds True
// and False, where the library's own default would give 1 and 0. `label` names the parameter that
// carries the column name, not the column itself: with the default of above_value the result is
// stored as ABOVE.
Indicator value_test(const char *func, const char *doc, const char *out) {
    return {
        .group = "utility",
        .func = func,
        .doc = doc,
        .params = {df(), column_req("column"), float_req("value"), str_("out_column", out),
                   inplace()},
        .pos = {"column", "value"},
        .kw = {konst("asint", val(false))},
        .join = Join::Store,
        .label = "out_column",
    };
}

// Differs from `value_test` only in the second input, which is a column name here and a number
// there. The names in `pos` are in the order of the comparison: swapping them would turn "A at or
// above B" into the reverse.
Indicator column_test(const char *func, const char *doc, const char *out) {
    return {
        .group = "utility",
        .func = func,
        .doc = doc,
        .params = {df(), column_req("column_a"), column_req("column_b"), str_("out_column", out),
                   inplace()},
        .pos = {"column_a", "column_b"},
        .kw = {konst("asint", val(false))},
        .join = Join::Store,
        .label = "out_column",
    };
}

}  // namespace

// The hook does the whole calculation, so nothing is listed in `pos` and the body names pandas but
// not the indicator library. The hook finds its inputs by parameter name through `m.index`, so
// renaming a parameter here means changing the string there as well.
Module ta_utility_01{"ta_utility_01", {
    .group = "utility",
    .func = "cross_value",
    .doc = kCrossValueDoc,
    .params = {df(), column_req("column"), float_req("value"), str_("out_column_up", "CROSS_UP"),
               str_("out_column_down", "CROSS_DOWN"), inplace()},
    .pos = {},
    .hook = cross_value_hook,
    .body = {Op::All, Op::Pandas},
}};

Module ta_utility_02{"ta_utility_02", {
    .group = "utility",
    .func = "cross",
    .doc = kCrossDoc,
    .params = {df(), column_req("column_a"), column_req("column_b"),
               str_("out_column_up", "CROSS_UP"), str_("out_column_down", "CROSS_DOWN"),
               inplace()},
    .pos = {},
    .hook = cross_columns,
    .body = {Op::All, Op::Pandas},
}};

// Function name, docstring and default column name are three separate arguments here, and nothing
// checks that they belong together.
Module ta_utility_03{"ta_utility_03", value_test("above_value", kAboveValueDoc, "ABOVE")};
Module ta_utility_04{"ta_utility_04", value_test("below_value", kBelowValueDoc, "BELOW")};
Module ta_utility_05{"ta_utility_05", column_test("below", kBelowDoc, "BELOW")};
Module ta_utility_06{"ta_utility_06", column_test("above", kAboveDoc, "ABOVE")};

}  // namespace hv::ta
