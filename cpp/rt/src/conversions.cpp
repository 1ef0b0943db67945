// Conversions of Python values to C++ ones that fail the way the interpreter
// does (its exception types and texts).
#include <halvik/rt.hpp>

namespace hv {

std::string_view utf8_view(nb::handle text) {
    Py_ssize_t size = 0;
    const char *s = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!s) throw_current();
    return std::string_view(s, (size_t) size);
}

std::string utf8(nb::handle text) { return std::string(utf8_view(text)); }

std::string repr_utf8(nb::handle obj) { return utf8(steal(PyObject_Repr(obj.ptr()))); }

std::int64_t int64_arg(nb::handle value, const char *name) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw_current();
    if (overflow) raise_fmt(PyExc_OverflowError, "%s 인수 오류: 64비트 정수 범위를 벗어남 (%R)", name, value.ptr());
    return (std::int64_t) x;
}

std::string str_utf8(nb::handle obj) { return utf8(steal(PyObject_Str(obj.ptr()))); }

}  // namespace hv
