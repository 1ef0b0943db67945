// Small operations on Python objects with the interpreter's failures: item
// assignment, attribute and name lookup, import, unpacking, calls.
#include <halvik/rt.hpp>

namespace hv {

// Wraps Python C API operations so that generated-style call sites can chain them: new references
// are taken into owning handles, and failures travel as C++ exceptions with Python's error.
// Functions that tolerate a miss first tell it apart from a real error. Name lookup falls back
// from the given globals to a builtins dictionary fetched once and shared by later calls.
void setitem(nb::handle obj, nb::handle key, nb::handle value) {
    // Assignment can run Python code that drops the caller's last reference to the container, so
    // one is held until it returns.
    nb::object hold = nb::borrow(obj);
    check(PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()));
}

void setitem(nb::handle obj, const char *key, nb::handle value) {
    nb::object k = steal(PyUnicode_FromString(key));
    setitem(obj, k, value);
}

nb::list str_list(std::initializer_list<const char *> items) {
    nb::list out;
    for (const char *s : items) out.append(nb::str(s));
    return out;
}

nb::object import(const char *name) { return steal(PyImport_ImportModule(name)); }

nb::object getattr(nb::handle obj, const char *name) {
    return steal(PyObject_GetAttrString(obj.ptr(), name));
}

nb::object getattr_or_none(nb::handle obj, const char *name) {
    PyObject *v = PyObject_GetAttrString(obj.ptr(), name);
    if (v) return nb::steal(v);
    // Only a missing attribute becomes None; an error of another type raised by a property or
    // `__getattr__` still propagates.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
    PyErr_Clear();
    return nb::none();
}

PyObject *builtins_dict() {
    static PyObject *d = [] {
        PyObject *m = PyImport_ImportModule("builtins");
        PyObject *dict = m ? PyModule_GetDict(m) : nullptr;
        // The dictionary is borrowed from the module, so it needs its own reference before the
        // module's is released.
        Py_XINCREF(dict);
        Py_XDECREF(m);
        return dict;
    }();
    if (!d) throw_current();
    return d;
}

nb::object lookup_global(PyObject *globals, PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(globals, name);
    if (!v) {
        // A null result means either an absent key or a failed lookup; only absence may go on to
        // the builtins.
        if (PyErr_Occurred()) throw_current();
        v = PyDict_GetItemWithError(builtins_dict(), name);
        if (!v) {
            if (PyErr_Occurred()) throw_current();
            raise_fmt(PyExc_NameError, "name '%U' is not defined", name);
        }
    }
    return nb::borrow(v);
}

std::vector<nb::object> unpack(nb::handle obj, Py_ssize_t n) {
    std::vector<nb::object> out;
    out.reserve((size_t) n);
    PyObject *o = obj.ptr();
    // Subclasses may override `__iter__`, so only exact tuples and lists take the direct path.
    if (PyTuple_CheckExact(o) || PyList_CheckExact(o)) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(o);
        if (size != n) {
            if (size < n)
                raise_fmt(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, size);
            raise_fmt(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        }
        for (Py_ssize_t i = 0; i < n; ++i) out.push_back(nb::borrow(PySequence_Fast_GET_ITEM(o, i)));
        return out;
    }
    PyObject *it = PyObject_GetIter(o);
    if (!it) {
        // only a type that cannot be iterated at all gets the unpacking
        // message; an error raised by the object's own __iter__ passes through
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(o)->tp_iter && !PySequence_Check(o)) {
            PyErr_Clear();
            raise_fmt(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(o)->tp_name);
        }
        throw_current();
    }
    nb::object iter = nb::steal(it);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = PyIter_Next(it);
        if (!v) {
            if (PyErr_Occurred()) throw_current();
            // `i` counts the items already received: with n = 3 and an iterator ending after two,
            // the message says expected 3, got 2.
            raise_fmt(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
        }
        out.push_back(nb::steal(v));
    }
    // One pull beyond n detects a surplus without draining the iterator, so even an endless one
    // stops here.
    PyObject *extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        raise_fmt(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
    }
    if (PyErr_Occurred()) throw_current();
    return out;
}

nb::object call(nb::handle fn, nb::handle args, nb::handle kwargs) {
    return steal(PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr()));
}

}  // namespace hv
