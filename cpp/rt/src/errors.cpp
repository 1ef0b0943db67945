// Raising Python errors from C++, and reporting them with the traceback entry
// of the module function or module body that failed.
#include <halvik/rt.hpp>

#include <cstdarg>
#include <cstring>
#include <new>

namespace hv {

// Needs a pending Python error, because nb::python_error takes over the one the interpreter holds.
// If a call failed without setting one, a SystemError stands in, so callers can use this after any
// failed API call.
void throw_current() {
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "error return without an exception set");
    throw nb::python_error();
}

// Sets the error first and throws second: the exception object picks up whatever is pending when
// it is constructed.
void raise(PyObject *type, const char *msg) {
    PyErr_SetString(type, msg);
    throw nb::python_error();
}

void raise(PyObject *type, const std::string &msg) { raise(type, msg.c_str()); }

namespace {

// PyUnicode_FromFormat with a UTF-8 format: the interpreter's formatter takes
// ASCII formats only, and our messages are Korean.  Literal text is copied as
// UTF-8; each conversion is handed to the interpreter's formatter on its own.
PyObject *format_utf8(const char *fmt, va_list ap) {
    std::string lit;
    PyObject *out = PyUnicode_FromString("");
    // Takes ownership of piece in every case. A null piece means its formatter failed: out is
    // dropped and stays null, which ends the main loop and leaves the Python error pending for
    // raise_fmt.
    auto append = [&](PyObject *piece) {
        if (!out || !piece) {
            Py_XDECREF(piece);
            Py_CLEAR(out);
            return;
        }
        PyObject *joined = PyUnicode_Concat(out, piece);
        Py_DECREF(piece);
        Py_SETREF(out, joined);
    };
    auto flush = [&]() {
        // Literal bytes are decoded a whole run at a time, so a multi-byte character is never
        // split between two calls. A '%' byte cannot occur inside a UTF-8 sequence, so scanning
        // byte by byte is enough to find conversions.
        if (!lit.empty()) append(PyUnicode_DecodeUTF8(lit.data(), (Py_ssize_t) lit.size(), "replace"));
        lit.clear();
    };
    for (const char *p = fmt; *p && out; ++p) {
        if (*p != '%') {
            lit += *p;
            continue;
        }
        if (p[1] == '%') {
            lit += '%';
            ++p;
            continue;
        }
        // Text gathered so far has to join out before the converted argument does, or the pieces
        // would come out in the wrong order.
        flush();
        const char *start = p++;
        // no '*': a width or precision taken from the arguments is not supported
        while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
        int longs = 0;
        bool size_t_ = false;
        while (*p == 'l' || *p == 'z') {
            if (*p == 'l') ++longs; else size_t_ = true;
            ++p;
        }
        // The spec runs from '%' through the conversion letter. In "%.200s() takes" it is
        // "%.200s", and "() takes" goes on as literal text.
        std::string spec(start, (size_t) (p - start + 1));
        switch (*p) {
            case 'd': case 'i': case 'u': case 'x':
                // The type given to va_arg must match both what the caller passed and what the
                // spec makes the interpreter read; a mismatch would also shift every later
                // argument.
                if (size_t_) append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, Py_ssize_t)));
                else if (longs == 2) append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, long long)));
                else if (longs == 1) append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, long)));
                else append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, int)));
                break;
            case 'c': append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, int))); break;
            case 's': append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, const char *))); break;
            case 'p': append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, void *))); break;
            case 'U': case 'S': case 'R': case 'A':
                append(PyUnicode_FromFormat(spec.c_str(), va_arg(ap, PyObject *)));
                break;
            default:
                // The type of the argument is unknown here, so ap cannot be advanced past it and
                // formatting has to stop.
                Py_CLEAR(out);
                PyErr_Format(PyExc_SystemError, "unsupported conversion in error format: %s", spec.c_str());
        }
        // The format ended inside a conversion and p is on the terminator; the loop's ++p would
        // step beyond the string.
        if (!*p) break;
    }
    if (out) flush();
    return out;
}

}  // namespace

void raise_fmt(PyObject *type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    PyObject *msg = format_utf8(fmt, ap);
    va_end(ap);
    // The message could not be built, so the formatter's own error is thrown in place of the
    // requested type.
    if (!msg) throw_current();
    PyErr_SetObject(type, msg);
    Py_DECREF(msg);
    throw nb::python_error();
}

// Calls type with the args tuple, for exceptions whose constructor takes more than one message. If
// the constructor itself fails, its error is the one thrown.
void raise_args(PyObject *type, nb::handle args) {
    PyObject *exc = PyObject_Call(type, args.ptr(), nullptr);
    if (!exc) throw_current();
    PyErr_SetObject(type, exc);
    Py_DECREF(exc);
    throw nb::python_error();
}

// Adds one entry to the pending error, and does nothing when none is pending. The error is taken
// out of the interpreter while the code and frame objects are built, and put back at the end.
void add_traceback(const char *funcname, const char *filename, int line,
                   PyObject *globals) {
    PyObject *exc = PyErr_GetRaisedException();
    if (!exc) return;
    PyCodeObject *code = PyCode_NewEmpty(filename, funcname, line);
    PyFrameObject *frame = nullptr;
    PyObject *empty = nullptr;
    if (code) {
        // A frame needs a globals dict; an empty one serves when the caller has none.
        if (!globals) globals = empty = PyDict_New();
        if (globals) frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
    }
    if (frame) {
        PyObject *tb = PyException_GetTraceback(exc);
        // The old traceback becomes the next entry of the new one, so this function shows as the
        // outer caller of whatever failed below it.
        PyObject *newtb = PyObject_CallFunction((PyObject *) &PyTraceBack_Type, "OOii",
                                                tb ? tb : Py_None, (PyObject *) frame, 0,
                                                line);
        if (newtb) {
            PyException_SetTraceback(exc, newtb);
            Py_DECREF(newtb);
        }
        Py_XDECREF(tb);
    }
    // A failure to build the entry must not replace the error being reported.
    PyErr_Clear();
    Py_XDECREF(frame);
    Py_XDECREF((PyObject *) code);
    Py_XDECREF(empty);
    PyErr_SetRaisedException(exc);
}

// Call this only inside a catch handler: the bare throw rethrows the exception being handled, and
// without one the program terminates. The specific handlers must stay ahead of std::exception,
// which is a base of theirs and would turn them all into RuntimeError.
void set_error_from_current_exception() {
    try {
        throw;
    } catch (nb::python_error &e) {
        e.restore();
    } catch (nb::builtin_exception &e) {
        PyObject *type = PyExc_RuntimeError;
        switch (e.type()) {
            case nb::exception_type::stop_iteration: type = PyExc_StopIteration; break;
            case nb::exception_type::index_error: type = PyExc_IndexError; break;
            case nb::exception_type::key_error: type = PyExc_KeyError; break;
            case nb::exception_type::value_error: type = PyExc_ValueError; break;
            case nb::exception_type::type_error: type = PyExc_TypeError; break;
            case nb::exception_type::buffer_error: type = PyExc_BufferError; break;
            case nb::exception_type::import_error: type = PyExc_ImportError; break;
            case nb::exception_type::attribute_error: type = PyExc_AttributeError; break;
            default: break;
        }
        PyErr_SetString(type, e.what());
    } catch (nb::cast_error &) {
        // nanobind's conversions say only "std::bad_cast"; the conversions
        // above (utf8, int64_arg) are the ones to use.
        PyErr_SetString(PyExc_TypeError, "a value of an unexpected type");
    } catch (std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ error");
    }
}

}  // namespace hv
