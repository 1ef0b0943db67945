// The shared runtime of every halvik extension module.
//
// A module is described by data: a ModuleSpec (names, help text, body) and one
// FuncSpec per function (parameters, annotation texts, defaults, help text,
// line number, C++ body).  The runtime turns these into module objects and
// function objects that behave like plain Python functions to introspection
// (inspect.signature, functools.cache, help), binds arguments with the
// interpreter's own messages, applies the exact type tests and float
// conversions, and reports failures with traceback entries that name the
// module's source path and line.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nb = nanobind;

namespace nanobind::detail { struct nb_internals; }

// The runtime lives in a shared library that every module links: its
// interface is exported even where modules hide their own symbols.
namespace hv __attribute__((visibility("default"))) {

// ---------------------------------------------------------------------------
// Errors (errors.cpp)
// ---------------------------------------------------------------------------

// Throw the Python error that is currently set (after a failed C API call).
[[noreturn]] void throw_current();
// Set a Python error and throw it.
[[noreturn]] void raise(PyObject *type, const char *msg);
[[noreturn]] void raise(PyObject *type, const std::string &msg);
[[noreturn]] void raise_fmt(PyObject *type, const char *fmt, ...);
// Raise `type(*args)` where args is a ready tuple (used for error objects whose
// argument list is built once at module load).
[[noreturn]] void raise_args(PyObject *type, nb::handle args);

// Steal a new reference from a C API call, throwing when it failed.
inline nb::object steal(PyObject *o) {
    if (!o) throw_current();
    return nb::steal(o);
}
inline void check(int rc) {
    if (rc < 0) throw_current();
}

// Prepend a traceback entry (function name, source path, line) to the error
// that is currently set, as compiled modules report their frames.
void add_traceback(const char *funcname, const char *filename, int line,
                   PyObject *globals);

// Translate a C++ exception in flight into the Python error indicator.  Call
// from a catch(...) block at an API boundary.
void set_error_from_current_exception();

// ---------------------------------------------------------------------------
// Conversions that fail the way the interpreter does (conversions.cpp)
// ---------------------------------------------------------------------------

// A text's UTF-8 bytes.  A text that has none (a lone surrogate) raises the
// interpreter's UnicodeEncodeError, as encoding it in Python would.
std::string utf8(nb::handle text);
// The same bytes in place: valid while the text lives.
std::string_view utf8_view(nb::handle text);
// repr(obj) as UTF-8, for messages.
std::string repr_utf8(nb::handle obj);
// str(obj) as UTF-8.
std::string str_utf8(nb::handle obj);
// An integer argument as int64.  A value beyond 64 bits raises OverflowError
// naming the parameter and the value: "<name> 인수 오류: 64비트 정수 범위를
// 벗어남 (<value>)".
std::int64_t int64_arg(nb::handle value, const char *name);

// ---------------------------------------------------------------------------
// Small operations on objects (objects.cpp); the expressions that module
// bodies write on values (obj[key], a < b, len...) are in <halvik/pyexpr.hpp>
// ---------------------------------------------------------------------------

// An interned Python text made once per call site:  HV_STR("pd")
#define HV_STR(lit)                                                            \
    ([]() -> PyObject * {                                                      \
        static PyObject *s_ = PyUnicode_InternFromString(lit);                 \
        return s_;                                                             \
    }())

// obj[key] = value.  The extra reference held during the call tells pandas
// that the target is a live table, not a temporary of a chained assignment
// (calls from C++ have no frame holding it).
void setitem(nb::handle obj, nb::handle key, nb::handle value);
void setitem(nb::handle obj, const char *key, nb::handle value);

nb::list str_list(std::initializer_list<const char *> items);
nb::object import(const char *name);                   // import a.b.c -> a.b.c
nb::object getattr(nb::handle obj, const char *name);  // obj.name
nb::object getattr_or_none(nb::handle obj, const char *name);  // obj.name, None when obj lacks it
// name lookup in a globals mapping, then builtins; NameError otherwise
nb::object lookup_global(PyObject *globals, PyObject *name);
PyObject *builtins_dict();
// `a, b, c = obj`: exactly n items, with the interpreter's unpacking errors
std::vector<nb::object> unpack(nb::handle obj, Py_ssize_t n);
// obj(*args, **kwargs) helpers with a clear failure path
nb::object call(nb::handle fn, nb::handle args, nb::handle kwargs = nb::handle());

// ---------------------------------------------------------------------------
// Function specifications
// ---------------------------------------------------------------------------

enum class Kind : std::uint8_t {
    Any,          // not tested
    Exact,        // exactly `type`
    ExactOrNone,  // None, or exactly `type`
    Float,        // converted to a new float during binding
    VarArgs,      // *args: the surplus positional arguments as a tuple
    VarKw,        // **kwargs: the surplus keyword arguments as a new dict
};

struct Param {
    const char *name;
    const char *ann = nullptr;  // annotation text, or none
    Kind kind = Kind::Any;
    PyTypeObject *type = nullptr;
};

inline Param any(const char *name, const char *ann = nullptr) {
    return {name, ann, Kind::Any, nullptr};
}
inline Param exact(const char *name, const char *ann, PyTypeObject *t) {
    return {name, ann, Kind::Exact, t};
}
inline Param exact_or_none(const char *name, const char *ann, PyTypeObject *t) {
    return {name, ann, Kind::ExactOrNone, t};
}
inline Param str_(const char *name, const char *ann = "str") {
    return exact(name, ann, &PyUnicode_Type);
}
inline Param int_(const char *name, const char *ann = "int") {
    return exact(name, ann, &PyLong_Type);
}
inline Param list_(const char *name, const char *ann) {
    return exact(name, ann, &PyList_Type);
}
inline Param dict_(const char *name, const char *ann) {
    return exact(name, ann, &PyDict_Type);
}
inline Param float_(const char *name, const char *ann = "float") {
    return {name, ann, Kind::Float, nullptr};
}
inline Param varargs(const char *name, const char *ann = nullptr) {
    return {name, ann, Kind::VarArgs, nullptr};
}
inline Param varkw(const char *name, const char *ann = nullptr) {
    return {name, ann, Kind::VarKw, nullptr};
}

struct Body;
class Call;
using Impl = nb::object (*)(Call &);
using DefaultsMaker = nb::tuple (*)(Body &);

// FuncSpec::line of a function whose def line the module body gives: the
// line of the body statement that defines it (Body::at), so that a module
// keeps all its lines in one place, its body.
inline constexpr int kDefLineInBody = 0;

struct FuncSpec {
    const char *name;
    int line;                   // the def line, reported by code object and tracebacks (or kDefLineInBody)
    const char *doc;            // help text, or nullptr
    std::vector<Param> params;  // signature order; a VarArgs entry, then a VarKw entry, if any, come last
    int nrequired;              // leading parameters without a default
    const char *ret;            // return annotation text, or nullptr
    Impl impl;
    DefaultsMaker defaults = nullptr;  // defaults of params[nrequired..], made at definition
};

// The bound arguments of one call, as the function body sees them.
class Call {
public:
    PyObject *fn;  // the function object
    const FuncSpec *spec;
    PyObject *const *args;  // one borrowed reference per parameter
    PyObject *globals;      // the module namespace (borrowed)

    nb::handle operator[](int i) const { return args[i]; }
    // A float parameter's value (the parameter was converted while binding).
    double f(int i) const { return PyFloat_AS_DOUBLE(args[i]); }
    bool truth(int i) const;  // the interpreter's truth test
    // An integer parameter's value as int64 (int64_arg with the parameter's name).
    std::int64_t i64(int i) const;
    // "name=repr, name=repr" of the given parameters, for messages.
    std::string args_text(std::initializer_list<int> params) const;
    // The same for parameters given by name (those this function lacks are left out).
    std::string named_args_text(std::initializer_list<const char *> names) const;
    // Late-bound module name: module namespace, then builtins.
    nb::object g(PyObject *interned_name) const {
        return lookup_global(globals, interned_name);
    }
    nb::object g(const char *name) const;
};

#define HV_G(call, lit) ((call).g(HV_STR(lit)))

// OverflowError for a computation on the given parameters whose result left
// the 64 bits of its column: "64비트 정수 범위를 벗어나는 계산 (name=value, ...)".
[[noreturn]] void raise_overflow(const Call &c, std::initializer_list<int> params);
// The same for values described by the caller ("name=value, ...").
[[noreturn]] void raise_overflow(const std::string &args);

// Is `obj` one of our function objects?
bool is_function(PyObject *obj);
const FuncSpec *function_spec(PyObject *obj);
// The module namespace that one of our function objects looks names up in
// (borrowed), or nullptr for any other object.
PyObject *function_globals(PyObject *obj);
// Reports the exception in flight as a failure inside a call of our function
// object `fn`, with the traceback entry that its own call adds: for a body
// that does the work of one of its module's functions without calling it.
// Call from a catch block.
[[noreturn]] void fail_as(PyObject *fn);

// ---------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------

struct ModuleSpec;
using BodyFn = void (*)(Body &);
// The functions that a module's body binds as its attributes, in the order it
// defines them: what the module's description lists (see describe below).
using FunctionsFn = std::vector<const FuncSpec *> (*)(const ModuleSpec &);

struct ModuleSpec {
    const char *name;      // short name, as the initialisation entry is named
    const char *fullname;  // dotted import path
    const char *path;      // source path used in code objects and tracebacks
    const char *doc;       // module help text, or nullptr
    BodyFn body;
    FunctionsFn functions = nullptr;  // none: a module without functions

    // filled by the runtime
    PyModuleDef def{};
    PyModuleDef_Slot slots[3]{};
    PyObject *module = nullptr;
    // What the body left bound, name by name (a read-only copy of the
    // namespace as the body's last statement left it): the module's own
    // objects, whatever its attributes are rebound to later.  The module's
    // import spec carries it as its `loader_state`, where the packages that
    // re-export the module's functions lazily read it (src/halvik/_lazy.py).
    PyObject *defined = nullptr;
    std::int64_t interp = -1;
};

// Runs a module body statement by statement.  `at(line)` names the line that a
// failure of the next statement reports.
struct Body {
    ModuleSpec &spec;
    PyObject *module;
    PyObject *dict;
    int line = 1;
    // Set while a module is described rather than run: its functions'
    // defaults are made without the body's statements (a default read from
    // the namespace takes the value that the body would have bound).
    bool describing = false;

    Body &at(int l) {
        line = l;
        return *this;
    }
    void set(const char *name, nb::handle value);
    nb::object get(const char *name) const;
    // `import a.b.c` -> the module a.b.c itself (bound under `as` when given)
    nb::object import_as(const char *module, const char *as);
    // `from a.b import n1, n2` (each item may be "name as alias")
    void from_import(const char *module, std::initializer_list<const char *> names);
    // `from a.b import *`
    void import_star(const char *module);
    // Make a function object from its description (not bound); a function
    // whose def line is kDefLineInBody takes the current statement's line.
    nb::object make(const FuncSpec &fs);
    // Make and bind under its name.
    nb::object def(const FuncSpec &fs);
};

nanobind::detail::nb_internals *rt_internals();
PyObject *module_init(ModuleSpec &spec);

// The pointers to a table of functions, for a ModuleSpec's `functions`.
template <std::size_t N>
std::vector<const FuncSpec *> functions_of(const FuncSpec (&table)[N]) {
    std::vector<const FuncSpec *> out;
    for (const FuncSpec &fs : table) out.push_back(&fs);
    return out;
}

}  // namespace hv

// A description of a module that is created but not run (its initialisation
// entry called, its body not): {"name", "doc", "functions"}, each function a
// tuple (name, help text, return annotation, parameters, defaults), each
// parameter (name, "" or "*" or "**", annotation), the defaults a tuple of
// the trailing parameters' values, or None when they cannot be made without
// the module's namespace.  Annotations and help texts are None where there
// are none.  The build writes the package's type stubs from it, with the
// interpreter that builds it and no other library.
extern "C" __attribute__((visibility("default"))) PyObject *halvik_describe(PyObject *module);

// The initialisation entry of one extension module.  Each shared object keeps
// its own copies of nanobind's cached singletons, filled here.
#define HV_MODULE(ident, spec)                                                 \
    extern "C" NB_EXPORT PyObject *PyInit_##ident(void) {                      \
        nanobind::detail::init_singletons();                                   \
        nanobind::detail::internals = ::hv::rt_internals();                    \
        if (!nanobind::detail::internals)                                      \
            return nullptr;                                                    \
        return ::hv::module_init(spec);                                        \
    }
