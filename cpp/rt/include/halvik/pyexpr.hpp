// py: the expressions that Python code writes on values, as C++ calls that
// evaluate them the way the interpreter does (its results, its errors):
// obj[key] and df[name], df.loc[label, column], comparisons that keep the
// library's element-wise results, truth, len(), format(), calls with keyword
// arguments.  Every module reads a table's column with py::item(df, "NAME").
#pragma once

#include <halvik/rt.hpp>

namespace hv::py {

// obj[key]
inline nb::object item(nb::handle obj, nb::handle key) { return steal(PyObject_GetItem(obj.ptr(), key.ptr())); }
// obj[name]: a column of a table, an item of a row or of a mapping
inline nb::object item(nb::handle obj, const char *name) { return item(obj, nb::str(name)); }

// df.loc[label, column]
inline nb::object loc(nb::handle df, nb::handle label, const char *column) {
    return item(getattr(df, "loc"), nb::make_tuple(label, nb::str(column)));
}

// a <op> b as the objects compute it (a Series gives a Series).
inline nb::object cmp(nb::handle a, nb::handle b, int op) {
    return steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// bool(v)
inline bool truth(nb::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw_current();
    return r != 0;
}

// a <op> b read for truth
inline bool test(nb::handle a, nb::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw_current();
    return r != 0;
}

// fn(**kwargs)
inline nb::object call_kw(nb::handle fn, nb::handle kwargs) { return call(fn, nb::tuple(), kwargs); }

// format(value, fmt)
inline nb::object format(nb::handle value, const char *fmt) {
    return steal(PyObject_Format(value.ptr(), nb::str(fmt).ptr()));
}

// len(obj)
inline Py_ssize_t length(nb::handle obj) {
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw_current();
    return n;
}

// values.tolist() as a list that only the caller holds, to index by position:
// the new list that a table's column or a one-dimensional array gives; a list
// held elsewhere too, or anything else (a caller's object may be any), as
// list() copies it (its TypeError for what is no sequence).  No other code
// can then change its length while it is read.
inline nb::object tolist(nb::handle values) {
    nb::object v = getattr(values, "tolist")();
    return PyList_CheckExact(v.ptr()) && Py_REFCNT(v.ptr()) == 1 ? v : steal(PySequence_List(v.ptr()));
}

}  // namespace hv::py
