// The kept-alive route of call_api (kept_alive.hpp).
//
// One session of the web client per thread, made anew in a forked child (the
// parent's pooled connections are not the child's to use).  It keeps
// connections and nothing else: no credentials (they travel in the form), no
// cookies; each request resolves certificates and proxies from the
// environment as the library's post does (Session.request merges them on
// every call), and the transport makes one attempt, as the library's post
// does, with one exception:
//
// A kept connection that the service closed while it lay idle.  The pool
// replaces a connection that it finds closed before the request goes out,
// but the service may close it a moment later, while the request is on its
// way; the service then never sees the request.  Such a request is sent once
// more, on a new connection, only when all of this holds: the connection had
// answered before (it was reused), it failed as a closed connection (never a
// timeout) and no byte of the answer had arrived.  A new connection is never
// tried twice.  Requests through a proxy use the library's own pools and keep
// its single attempt.
#include "kept_alive.hpp"

#include <unistd.h>

namespace hv::kept_alive {
namespace {

PyObject *g_library_post = nullptr;  // requests.api.post, as the library defined it
PyObject *g_sessions = nullptr;      // a threading.local holding (process id, session)

// The session's pool class, made at load: the library's HTTPS pool, whose
// connections' answers note their first byte, with the resend above.
struct Pool {
    PyObject *pool_class = nullptr;
    PyObject *base_make_request = nullptr;  // HTTPSConnectionPool._make_request
    PyObject *base_begin = nullptr;         // http.client.HTTPResponse.begin
    PyObject *closed = nullptr;             // the errors of a closed connection
} g_pool;

// Whether a byte of the answer under way on this thread has arrived.
thread_local bool t_answer_began = false;

// HTTPResponse.begin of the pool's answers: peeks at the first byte (which
// stays for the status line) before the library reads the answer.  A closed
// connection gives no byte, or the library's own error for it.
nb::object answer_begin(Call &c) {
    nb::handle self = c[0];
    if (getattr(self, "headers").is_none()) {
        nb::object first = getattr(getattr(self, "fp"), "peek")(1);
        Py_ssize_t n = PyObject_Length(first.ptr());
        if (n < 0) throw_current();
        if (n > 0) t_answer_began = true;
    }
    return nb::borrow(g_pool.base_begin)(self);
}

// HTTPSConnectionPool._make_request of the pool: one exchange on `conn`, sent
// once more on a new connection when a reused `conn` turns out closed before
// any byte of the answer arrived.  A connection of these pools opens only
// inside an exchange, and one that fails is closed: open at the start, it has
// answered before.
nb::object pool_make_request(Call &c) {
    nb::handle conn = c[1];
    nb::object args = steal(PySequence_Concat(nb::make_tuple(c[0], conn).ptr(), c[2].ptr()));
    nb::handle kwargs = c[3], base = g_pool.base_make_request;
    int fresh = PyObject_IsTrue(getattr(conn, "is_closed").ptr());
    if (fresh < 0) throw_current();
    if (fresh) return call(base, args, kwargs);
    t_answer_began = false;
    try {
        return call(base, args, kwargs);
    } catch (nb::python_error &e) {
        if (t_answer_began || !e.matches(g_pool.closed)) throw;
    }
    getattr(conn, "close")();  // the next exchange connects anew
    return call(base, args, kwargs);
}

const FuncSpec kBegin{"begin", kDefLineInBody, nullptr, {any("self")}, 1, nullptr, answer_begin};
const FuncSpec kMakeRequest{
    "_make_request", kDefLineInBody, nullptr,
    {any("self"), any("conn"), varargs("args"), varkw("kwargs")}, 2, nullptr, pool_make_request};

// A subclass of `base` under the base's own name: error messages show a
// pool's class name and a connection's, and they stay the library's words.
nb::object subclass(nb::handle base, nb::dict ns) {
    ns["__module__"] = nb::str("halvik.data._core_");
    nb::object name = getattr(base, "__name__");
    return nb::borrow((PyObject *) &PyType_Type)(name, nb::make_tuple(base), ns);
}

nb::object pool_class(Body &b) {
    nb::object response = getattr(import("http.client"), "HTTPResponse");
    nb::object connection = getattr(import("urllib3.connection"), "HTTPSConnection");
    nb::object pool = getattr(import("urllib3.connectionpool"), "HTTPSConnectionPool");
    nb::dict answer_ns, connection_ns, pool_ns;
    answer_ns["begin"] = b.make(kBegin);
    connection_ns["response_class"] = subclass(response, answer_ns);
    pool_ns["ConnectionCls"] = subclass(connection, connection_ns);
    pool_ns["_make_request"] = b.make(kMakeRequest);
    g_pool.base_begin = getattr(response, "begin").release().ptr();
    g_pool.base_make_request = getattr(pool, "_make_request").release().ptr();
    nb::object ssl = import("ssl");
    g_pool.closed = nb::make_tuple(nb::handle(PyExc_ConnectionError), getattr(ssl, "SSLEOFError"),
                                   getattr(ssl, "SSLZeroReturnError")).release().ptr();
    return subclass(pool, pool_ns);
}

nb::object new_session() {
    nb::object session = getattr(import("requests"), "Session")();
    nb::object refuse_all = getattr(import("http.cookiejar"), "DefaultCookiePolicy")(
        nb::arg("allowed_domains") = nb::list());
    getattr(getattr(session, "cookies"), "set_policy")(refuse_all);
    // the direct route's pools (a new mapping: the library's own is shared)
    nb::object manager = getattr(getattr(session, "get_adapter")("https://"), "poolmanager");
    nb::object classes = steal(PyDict_Copy(getattr(manager, "pool_classes_by_scheme").ptr()));
    check(PyDict_SetItemString(classes.ptr(), "https", g_pool.pool_class));
    check(PyObject_SetAttrString(manager.ptr(), "pool_classes_by_scheme", classes.ptr()));
    return session;
}

// This thread's session.
nb::object thread_session() {
    if (!g_sessions) g_sessions = getattr(import("threading"), "local")().release().ptr();
    nb::object pid = steal(PyLong_FromLong((long) getpid()));
    nb::object h = getattr_or_none(g_sessions, "held");
    PyObject *held = h.ptr();
    if (PyTuple_Check(held) && PyTuple_GET_SIZE(held) == 2 &&
        PyObject_RichCompareBool(PyTuple_GET_ITEM(held, 0), pid.ptr(), Py_EQ) == 1)
        return nb::borrow(PyTuple_GET_ITEM(held, 1));
    nb::object session = new_session();
    check(PyObject_SetAttrString(g_sessions, "held", nb::make_tuple(pid, session).ptr()));
    return session;
}

}  // namespace

void remember(Body &b) {
    // The pool leans on inner names of the web client (the pool's
    // _make_request, the answer's begin).  A release without them leaves the
    // route off: every query then takes the library's own post, a new
    // connection each, which is never less reliable than a kept one.
    try {
        g_pool.pool_class = pool_class(b).release().ptr();
    } catch (nb::python_error &) {
        return;
    }
    // A double installed as requests.api.post before the load is no
    // function of the library: then no object takes this route.
    nb::object post = getattr(import("requests.api"), "post");
    if (PyFunction_Check(post.ptr())) g_library_post = post.release().ptr();
}

bool is_library_post(nb::handle post) { return g_library_post && post.ptr() == g_library_post; }

nb::object post(nb::handle address, nb::handle form, nb::handle timeout) {
    return getattr(thread_session(), "post")(address, form, nb::arg("timeout") = timeout,
                                              nb::arg("allow_redirects") = false);
}

}  // namespace hv::kept_alive
