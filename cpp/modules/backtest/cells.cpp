/*
 * Converts cells and columns of Python tables to int64, double and day numbers, and day numbers
 * back to date objects. Single cells go through cell_int64 or cell_float; whole columns come as a
 * list from column_cells or as nanoseconds from date_ns, which uses dtype_is to choose between a
 * direct buffer read and a pandas conversion. Many C API calls here return -1 both as a value and
 * as an error mark, so the pending exception decides which it is. The date macros need
 * datetime_api to have run first.
 */
#include "cells.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/core/pynum.hpp>
#include <halvik/pyexpr.hpp>

#include <datetime.h>

#include <cmath>
#include <cstring>
#include <string>

namespace hv::backtest {

namespace pynum = hv::core::pynum;

// On overflow the call returns -1 without setting an exception, so the overflow flag has to be
// tested before the error check.
std::int64_t int64_of(nb::handle v) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow) raise(PyExc_OverflowError, pynum::kIntTooLarge);
    if (x == -1 && PyErr_Occurred()) throw_current();
    return (std::int64_t) x;
}

// An accepted value returns inside its case; a break leads to the shared ValueError at the end.
// For example, 2.5 is refused by both whole variants but gives 2 with int_call, and the text "7"
// gives a ValueError, a TypeError and 7 for whole, whole_via_float and int_call.
std::int64_t cell_int64(nb::handle v, CellInt how, const char *column) {
    PyObject *o = v.ptr();
    switch (how) {
        case CellInt::int_call: return int64_of(steal(PyNumber_Long(o)));
        case CellInt::whole_via_float: {
            // Integers must not pass through a double, which is exact only up to 2^53:
            // 9007199254740993 would come back as 9007199254740992.
            if (PyLong_Check(o) || PyIndex_Check(o)) return int64_of(steal(PyNumber_Index(o)));
            const double d = PyFloat_AsDouble(o);
            if (d == -1.0 && PyErr_Occurred()) throw_current();
            // The finite test is needed because an infinity equals its own truncation.
            if (std::isfinite(d) && std::trunc(d) == d) return pynum::whole_to_int(d);
            break;
        }
        case CellInt::whole:
            // A bool is an int subclass, so True is read as 1.
            if (PyLong_Check(o)) return int64_of(v);
            if (PyFloat_Check(o)) {
                const double d = PyFloat_AS_DOUBLE(o);
                if (std::isfinite(d) && std::trunc(d) == d) return pynum::whole_to_int(d);
            } else if (PyIndex_Check(o)) {
                return int64_of(steal(PyNumber_Index(o)));
            } else if (PyNumber_Check(o) && !PyComplex_Check(o)) {
                const double d = PyFloat_AsDouble(o);
                if (d == -1.0 && PyErr_Occurred()) throw_current();
                if (std::isfinite(d) && std::trunc(d) == d) return pynum::whole_to_int(d);
            }
            break;
    }
    raise(PyExc_ValueError, std::string(column) + " 열의 값이 정수가 아님: " + repr_utf8(v));
}

double cell_float(nb::handle v) {
    double x = PyFloat_AsDouble(v.ptr());
    if (x == -1.0 && PyErr_Occurred()) throw_current();
    return x;
}

void require_rows(Py_ssize_t n, Py_ssize_t rows, const char *name) {
    if (n != rows) raise_fmt(PyExc_ValueError, "%s 열의 값 %zd개가 행 수 %zd와 다름", name, n, rows);
}

// The length check lets callers index the list by row number with the unchecked list macros.
nb::object column_cells(nb::handle column, Py_ssize_t rows, const char *name) {
    nb::object cells = py::tolist(column);
    require_rows(PyList_GET_SIZE(cells.ptr()), rows, name);
    return cells;
}

std::vector<std::int64_t> int64_items(nb::handle array) {
    Py_buffer view;
    if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_RECORDS_RO) != 0) throw_current();
    std::vector<std::int64_t> out;
    // Only shape and item size are tested, not the item format, so date_ns asks for an int64 view
    // before it calls this.
    const bool ok = view.ndim == 1 && view.itemsize == (Py_ssize_t) sizeof(std::int64_t);
    if (ok) {
        out.resize((size_t) view.shape[0]);
        const char *base = static_cast<const char *>(view.buf);
        for (Py_ssize_t i = 0; i < view.shape[0]; ++i)
            std::memcpy(&out[(size_t) i], base + i * view.strides[0], sizeof(std::int64_t));
    }
    // The buffer is released before the raise, so a refused array is not left locked.
    PyBuffer_Release(&view);
    if (!ok) raise(PyExc_TypeError, "expected a one-dimensional array of 64-bit items");
    return out;
}

bool dtype_is(nb::handle values, nb::handle name) {
    PyObject *dtype = PyObject_GetAttrString(values.ptr(), "dtype");
    if (!dtype) {
        // The failed lookup leaves an exception pending, which must not outlive the plain answer
        // false.
        PyErr_Clear();
        return false;
    }
    nb::object held = nb::steal(dtype);
    return py::test(held, name, Py_EQ);
}

std::vector<std::int64_t> date_ns(Call &c, nb::handle dates) {
    // A column of nanosecond date-times already holds the numbers: read them
    // as they are (what the conversion below would give back unchanged).
    if (dtype_is(dates, nb::str("datetime64[ns]")))
        return int64_items(getattr(getattr(dates, "to_numpy")(), "view")("int64"));
    nb::object values = getattr(HV_G(c, "pd"), "to_datetime")(dates);
    // The cast to nanoseconds comes before the view, since the view only reinterprets the bits and
    // another unit would give wrong numbers. NaT comes out as the int64 minimum, which is kNaT.
    nb::object ns = getattr(getattr(getattr(getattr(values, "to_numpy")(), "astype")("datetime64[ns]"), "view")(
                                "int64"),
                            "tolist")();
    std::vector<std::int64_t> out;
    out.reserve((size_t) PyList_GET_SIZE(ns.ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ns.ptr()); ++i) {
        long long v = PyLong_AsLongLong(PyList_GET_ITEM(ns.ptr(), i));
        if (v == -1 && PyErr_Occurred()) throw_current();
        out.push_back((std::int64_t) v);
    }
    return out;
}

namespace {

// The API pointer is static to each source file that includes datetime.h, so it has to be loaded
// here; the check macros read through it.
void datetime_api() {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw_current();
    }
}

}  // namespace

std::int64_t day_of(nb::handle date, DateRead how) {
    if (how == DateRead::toordinal) {
        nb::object ordinal = getattr(date, "toordinal")();
        long long o = PyLong_AsLongLong(ordinal.ptr());
        if (o == -1 && PyErr_Occurred()) throw_current();
        // Ordinals count from 0001-01-01 as 1, so 1970-01-02 with ordinal 719164 gives day 1.
        return (std::int64_t) o - 719163;  // date(1970, 1, 1).toordinal()
    }
    datetime_api();
    nb::object d = nb::borrow(date);
    // A datetime or Timestamp is already a date object and skips the conversion; only its year,
    // month and day are used, so the time of day is dropped.
    if (!PyDate_Check(d.ptr())) d = getattr(import("pandas"), "Timestamp")(date);
    if (PyDate_Check(d.ptr()))
        return pynum::day_of_ymd(PyDateTime_GET_YEAR(d.ptr()), (unsigned) PyDateTime_GET_MONTH(d.ptr()),
                                 (unsigned) PyDateTime_GET_DAY(d.ptr()));
    // a time stamp that is not a date object (NaT): its date() says why
    getattr(d, "date")();
    raise(PyExc_TypeError, "날짜가 아님: " + repr_utf8(date));
}

// Day 0 gives 1970-01-01. Python dates cover the years 1 to 9999, and a day outside them makes the
// constructor fail.
nb::object date_object(std::int64_t day) {
    datetime_api();
    const core::civil::Ymd ymd = core::civil::civil_from_days(day);
    return steal(PyDate_FromDate((int) ymd.y, (int) ymd.m, (int) ymd.d));
}

}  // namespace hv::backtest
