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
// tried twice.  Whether a byte arrived is noted per exchange, on the
// connection that carries it, never per thread: green threads share one.
//
// Through a proxy no tunnel is kept: the library's own proxy pools serve the
// request with their single attempt, and they are closed after it, so that
// every request opens its own tunnel, as the library's post does.
//
// The route is taken only while the send path is the libraries' own
// (send_path_own), down to what makes a new connection and what makes the
// session: whatever a test double, a recorder, a spy, a socket or connection
// blocker, a trust store or a green-thread library replaces there, the query
// takes `post` on a new connection instead, where the replacement sees it,
// and the thread's session is only ever one that the libraries made alone.
#include "kept_alive.hpp"

#include <unistd.h>

#include <string>
#include <vector>

namespace hv::kept_alive {
namespace {

// ---------------------------------------------------------------------------
// The send path as the libraries define it
// ---------------------------------------------------------------------------

// One piece of the send path: the attribute `name` of the module `module`
// (owner nullptr) or of its class `owner`, and what the libraries define
// there: the class or function that `defined_in` defines as `qualname`, or
// (qualname nullptr) the module `defined_in` itself.
struct Piece {
    const char *module, *owner, *name;
    const char *defined_in, *qualname;
};

const Piece kSendPath[] = {
    // what the library's post calls on its way down, looked up as it goes
    {"requests.api", nullptr, "post", "requests.api", "post"},
    {"requests.api", nullptr, "request", "requests.api", "request"},
    {"requests.sessions", nullptr, "Session", "requests.sessions", "Session"},
    {"requests.sessions", "Session", "request", "requests.sessions", "Session.request"},
    {"requests.sessions", "Session", "send", "requests.sessions", "Session.send"},
    {"requests.sessions", "Session", "get_adapter", "requests.sessions", "Session.get_adapter"},
    {"requests.sessions", nullptr, "HTTPAdapter", "requests.adapters", "HTTPAdapter"},
    {"requests.adapters", "HTTPAdapter", "send", "requests.adapters", "HTTPAdapter.send"},
    // the pool, connection and answer classes, which the session's own pools
    // subclass (what a subclass overrides would hide a replacement)
    {"urllib3.connectionpool", nullptr, "HTTPSConnectionPool", "urllib3.connectionpool", "HTTPSConnectionPool"},
    {"urllib3.connectionpool", "HTTPSConnectionPool", "urlopen", "urllib3.connectionpool",
     "HTTPConnectionPool.urlopen"},
    {"urllib3.connectionpool", "HTTPSConnectionPool", "_make_request", "urllib3.connectionpool",
     "HTTPConnectionPool._make_request"},
    {"urllib3.connectionpool", "HTTPSConnectionPool", "ConnectionCls", "urllib3.connection", "HTTPSConnection"},
    {"urllib3.connection", nullptr, "HTTPSConnection", "urllib3.connection", "HTTPSConnection"},
    {"urllib3.connection", "HTTPSConnection", "response_class", "http.client", "HTTPResponse"},
    {"http.client", "HTTPResponse", "begin", "http.client", "HTTPResponse.begin"},
    // what makes a new connection, which a kept one has done already: the
    // socket, urllib3's connect and TLS helpers, and the TLS context class
    // (which truststore's inject_into_ssl replaces, in ssl and in urllib3)
    {"socket", nullptr, "socket", "socket", "socket"},
    {"socket", "socket", "connect", "_socket", "socket.connect"},
    {"socket", nullptr, "getaddrinfo", "socket", "getaddrinfo"},
    {"urllib3.connection", nullptr, "connection", "urllib3.util.connection", nullptr},
    {"urllib3.util.connection", nullptr, "create_connection", "urllib3.util.connection", "create_connection"},
    {"urllib3.connection", "HTTPSConnection", "connect", "urllib3.connection", "HTTPSConnection.connect"},
    {"urllib3.connection", "HTTPSConnection", "_new_conn", "urllib3.connection", "HTTPConnection._new_conn"},
    {"urllib3.connection", nullptr, "_ssl_wrap_socket_and_match_hostname", "urllib3.connection",
     "_ssl_wrap_socket_and_match_hostname"},
    {"urllib3.connection", nullptr, "create_urllib3_context", "urllib3.util.ssl_", "create_urllib3_context"},
    {"urllib3.connection", nullptr, "ssl_wrap_socket", "urllib3.util.ssl_", "ssl_wrap_socket"},
    {"urllib3.util.ssl_", nullptr, "_ssl_wrap_socket_impl", "urllib3.util.ssl_", "_ssl_wrap_socket_impl"},
    {"urllib3.util.ssl_", nullptr, "SSLContext", "ssl", "SSLContext"},
    {"ssl", nullptr, "SSLContext", "ssl", "SSLContext"},
    {"ssl", "SSLContext", "wrap_socket", "ssl", "SSLContext.wrap_socket"},
    {"ssl", "SSLContext", "sslsocket_class", "ssl", "SSLSocket"},
    {"ssl", "SSLSocket", "do_handshake", "ssl", "SSLSocket.do_handshake"},
    // what makes the thread's session (Session() as the library's post makes
    // it): a session made under a replaced piece would keep what it did
    {"requests.sessions", "Session", "__init__", "requests.sessions", "Session.__init__"},
    {"requests.sessions", "Session", "mount", "requests.sessions", "Session.mount"},
    {"requests.sessions", nullptr, "default_headers", "requests.utils", "default_headers"},
    {"requests.utils", nullptr, "default_user_agent", "requests.utils", "default_user_agent"},
    {"requests.utils", nullptr, "CaseInsensitiveDict", "requests.structures", "CaseInsensitiveDict"},
    {"requests.sessions", nullptr, "default_hooks", "requests.hooks", "default_hooks"},
    {"requests.sessions", nullptr, "cookiejar_from_dict", "requests.cookies", "cookiejar_from_dict"},
    {"requests.sessions", nullptr, "OrderedDict", "collections", "OrderedDict"},
    {"requests.adapters", nullptr, "HTTPAdapter", "requests.adapters", "HTTPAdapter"},
    {"requests.adapters", "HTTPAdapter", "__init__", "requests.adapters", "HTTPAdapter.__init__"},
    {"requests.adapters", "BaseAdapter", "__init__", "requests.adapters", "BaseAdapter.__init__"},
    {"requests.adapters", "HTTPAdapter", "init_poolmanager", "requests.adapters", "HTTPAdapter.init_poolmanager"},
    {"requests.adapters", nullptr, "Retry", "urllib3.util.retry", "Retry"},
    {"requests.adapters", nullptr, "PoolManager", "urllib3.poolmanager", "PoolManager"},
    {"urllib3.poolmanager", "PoolManager", "__init__", "urllib3.poolmanager", "PoolManager.__init__"},
};

// A piece as the load found it: where to look (a module's namespace, or a
// class) and the object the libraries define there.
struct Watched {
    PyObject *holder;
    bool in_namespace;
    PyObject *name;
    PyObject *own;
};
std::vector<Watched> g_send_path;
bool g_route = false;                // the send path checked and the pools made
PyObject *g_library_post = nullptr;  // requests.api.post, as the library defines it
PyObject *g_session_class = nullptr; // requests.sessions.Session, as the library defines it

bool is_text(nb::handle v, const char *text) {
    return PyUnicode_Check(v.ptr()) && PyUnicode_CompareWithASCIIString(v.ptr(), text) == 0;
}

// Is `obj` what module `defined_in` defines as `qualname`?  A class by its
// module and name; a function also by the file its code comes from, so that
// a double or a wrapper that copies the library's names (functools.wraps) is
// not taken for it, nor any function put in the library's place before this
// load; a method written in C by identity with its own class's (in a module
// that nothing replaces: _socket); a module (qualname nullptr) by identity.
// Anything else is no piece of the libraries.
bool library_own(nb::handle obj, const char *defined_in, const char *qualname) {
    nb::object module = import(defined_in);
    if (!qualname) return obj.is(module);
    bool type = PyType_Check(obj.ptr()), function = PyFunction_Check(obj.ptr());
    if (!type && !function) {
        if (Py_TYPE(obj.ptr()) != &PyMethodDescr_Type) return false;
        nb::object own = module;
        std::string path = qualname;
        for (std::size_t start = 0, dot;; start = dot + 1) {
            dot = path.find('.', start);
            own = getattr(own, path.substr(start, dot - start).c_str());
            if (dot == std::string::npos) break;
        }
        return own.is(obj);
    }
    if (!is_text(getattr_or_none(obj, "__module__"), defined_in) ||
        !is_text(getattr_or_none(obj, "__qualname__"), qualname))
        return false;
    if (type) return true;
    nb::object file = getattr_or_none(module, "__file__");
    nb::object code_file = getattr(getattr(obj, "__code__"), "co_filename");
    int same = PyObject_RichCompareBool(code_file.ptr(), file.ptr(), Py_EQ);
    if (same < 0) throw_current();
    return same == 1;
}

// Keeps the send path as it is now, if every piece of it is the libraries'
// own.
bool watch_send_path() {
    struct Found {
        nb::object holder, name, own;
        bool in_namespace;
    };
    std::vector<Found> found;
    for (const Piece &p : kSendPath) {
        nb::object module = import(p.module), holder, own;
        if (p.owner) {
            holder = getattr(module, p.owner);
            if (!library_own(holder, p.module, p.owner)) return false;
            own = getattr(holder, p.name);
        } else {
            holder = getattr(module, "__dict__");
            own = getattr(module, p.name);
        }
        if (!library_own(own, p.defined_in, p.qualname)) return false;
        found.push_back({holder, nb::str(p.name), own, !p.owner});
    }
    for (Found &f : found)
        g_send_path.push_back({f.holder.release().ptr(), f.in_namespace, f.name.release().ptr(),
                               f.own.release().ptr()});
    g_session_class = getattr(import("requests.sessions"), "Session").release().ptr();
    return true;
}

// ---------------------------------------------------------------------------
// The session's pools
// ---------------------------------------------------------------------------

// The session's pool class, made at load: the library's HTTPS pool, whose
// connections' answers note their first byte, with the resend above.
struct Pool {
    PyObject *pool_class = nullptr;
    PyObject *answer_class = nullptr;
    PyObject *base_make_request = nullptr;  // HTTPSConnectionPool._make_request
    PyObject *base_begin = nullptr;         // http.client.HTTPResponse.begin
    PyObject *closed = nullptr;             // the errors of a closed connection
} g_pool;

// Where an exchange notes that a byte of its answer arrived: a one-item list,
// new for each exchange, that the connection hands to the answer it makes.
const char *const kBegan = "_halvik_answer_began";

// The connection's response_class, called by the connection as
// self.response_class(sock, ...): the answer, with this exchange's note.
nb::object new_answer(Call &c) {
    nb::object answer = call(g_pool.answer_class, c[1], c[2]);
    check(PyObject_SetAttrString(answer.ptr(), kBegan, getattr_or_none(c[0], kBegan).ptr()));
    return answer;
}

// HTTPResponse.begin of the pool's answers: peeks at the first byte (which
// stays for the status line) before the library reads the answer.  A closed
// connection gives no byte, or the library's own error for it.
nb::object answer_begin(Call &c) {
    nb::handle self = c[0];
    nb::object began = getattr_or_none(self, kBegan);
    if (PyList_Check(began.ptr()) && getattr(self, "headers").is_none()) {
        nb::object first = getattr(getattr(self, "fp"), "peek")(1);
        Py_ssize_t n = PyObject_Length(first.ptr());
        if (n < 0) throw_current();
        if (n > 0) check(PyList_SetItem(began.ptr(), 0, nb::bool_(true).release().ptr()));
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
    nb::object began = steal(PyList_New(0));
    check(PyList_Append(began.ptr(), Py_False));
    check(PyObject_SetAttrString(conn.ptr(), kBegan, began.ptr()));
    int fresh = PyObject_IsTrue(getattr(conn, "is_closed").ptr());
    if (fresh < 0) throw_current();
    if (fresh) return call(base, args, kwargs);
    try {
        return call(base, args, kwargs);
    } catch (nb::python_error &e) {
        if (PyList_GET_ITEM(began.ptr(), 0) == Py_True || !e.matches(g_pool.closed)) throw;
    }
    getattr(conn, "close")();  // the next exchange connects anew
    return call(base, args, kwargs);
}

const FuncSpec kNewAnswer{"response_class", kDefLineInBody, nullptr,
                          {any("self"), varargs("args"), varkw("kwargs")}, 1, nullptr, new_answer};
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
    answer_ns[kBegan] = nb::none();
    connection_ns["response_class"] = b.make(kNewAnswer);
    connection_ns[kBegan] = nb::none();
    pool_ns["ConnectionCls"] = subclass(connection, connection_ns);
    pool_ns["_make_request"] = b.make(kMakeRequest);
    g_pool.answer_class = subclass(response, answer_ns).release().ptr();
    g_pool.base_begin = getattr(response, "begin").release().ptr();
    g_pool.base_make_request = getattr(pool, "_make_request").release().ptr();
    nb::object ssl = import("ssl");
    g_pool.closed = nb::make_tuple(nb::handle(PyExc_ConnectionError), getattr(ssl, "SSLEOFError"),
                                   getattr(ssl, "SSLZeroReturnError")).release().ptr();
    return subclass(pool, pool_ns);
}

// ---------------------------------------------------------------------------
// This thread's session
// ---------------------------------------------------------------------------

PyObject *g_sessions = nullptr;  // a threading.local holding (process id, session, adapter)

struct Held {
    nb::object session, adapter;  // the adapter serves the https addresses
};

Held new_session() {
    nb::object session = nb::borrow(g_session_class)();
    nb::object refuse_all = getattr(import("http.cookiejar"), "DefaultCookiePolicy")(
        nb::arg("allowed_domains") = nb::list());
    getattr(getattr(session, "cookies"), "set_policy")(refuse_all);
    // the direct route's pools (a new mapping: the library's own is shared)
    nb::object adapter = getattr(session, "get_adapter")("https://");
    nb::object manager = getattr(adapter, "poolmanager");
    nb::object classes = steal(PyDict_Copy(getattr(manager, "pool_classes_by_scheme").ptr()));
    check(PyDict_SetItemString(classes.ptr(), "https", g_pool.pool_class));
    check(PyObject_SetAttrString(manager.ptr(), "pool_classes_by_scheme", classes.ptr()));
    return {session, adapter};
}

// This thread's session, made now if it has none.  A session is kept only
// when it is the libraries' own work alone: the send path, which holds every
// piece that making it calls, was the libraries' own before (the caller
// checked) and still is after it was made.  Otherwise (a piece replaced
// meanwhile, by another thread) it is closed, and the query goes without
// it: nothing is ever kept of what a replaced piece did.
Held thread_session() {
    if (!g_sessions) g_sessions = getattr(import("threading"), "local")().release().ptr();
    nb::object pid = steal(PyLong_FromLong((long) getpid()));
    nb::object h = getattr_or_none(g_sessions, "held");
    PyObject *held = h.ptr();
    if (PyTuple_Check(held) && PyTuple_GET_SIZE(held) == 3 &&
        PyObject_RichCompareBool(PyTuple_GET_ITEM(held, 0), pid.ptr(), Py_EQ) == 1)
        return {nb::borrow(PyTuple_GET_ITEM(held, 1)), nb::borrow(PyTuple_GET_ITEM(held, 2))};
    Held made = new_session();
    if (!send_path_own()) {
        getattr(made.session, "close")();
        return {};
    }
    check(PyObject_SetAttrString(g_sessions, "held", nb::make_tuple(pid, made.session, made.adapter).ptr()));
    return made;
}

// Closes the tunnels that a request through a proxy opened (the adapter's
// proxy pools), so that none is kept for the next request.
void close_tunnels(nb::handle adapter) noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        nb::object managers = getattr_or_none(adapter, "proxy_manager");
        if (PyDict_Check(managers.ptr()) && PyDict_GET_SIZE(managers.ptr()) > 0) {
            nb::object each = steal(PyDict_Values(managers.ptr()));
            PyDict_Clear(managers.ptr());
            for (nb::handle manager : each) getattr(manager, "clear")();
        }
    } catch (nb::python_error &) {
        // a pool that fails to close is left to the collector
    }
    PyErr_Restore(type, value, traceback);
}

}  // namespace

void remember(Body &b) {
    // The route leans on inner names of the web client (the pool's
    // _make_request, the answer's begin), and takes the send path as it
    // finds it here.  A release without those names, or a send path with a
    // piece already replaced (a double or a socket blocker installed before
    // this load, green threads' sockets), leaves the route off: every query
    // then takes the library's own post, a new connection each, which is
    // never less reliable than a kept one.
    try {
        nb::object post = getattr(import("requests.api"), "post");
        if (!library_own(post, "requests.api", "post")) return;
        g_library_post = post.release().ptr();
        if (!watch_send_path()) return;
        g_pool.pool_class = pool_class(b).release().ptr();
        g_route = true;
    } catch (nb::python_error &) {
    }
}

bool is_library_post(nb::handle post) { return g_library_post && post.ptr() == g_library_post; }

bool send_path_own() {
    if (!g_route) return false;
    for (const Watched &w : g_send_path) {
        if (w.in_namespace) {
            PyObject *now = PyDict_GetItemWithError(w.holder, w.name);
            if (!now && PyErr_Occurred()) throw_current();
            if (now != w.own) return false;
            continue;
        }
        PyObject *now = PyObject_GetAttr(w.holder, w.name);
        if (!now) {
            PyErr_Clear();
            return false;
        }
        Py_DECREF(now);
        if (now != w.own) return false;
    }
    return true;
}

nb::object post(nb::handle address, nb::handle form, nb::handle timeout) {
    Held held = thread_session();
    if (!held.session.is_valid()) return {};
    nb::object response;
    try {
        response = getattr(held.session, "request")("post", address, nb::arg("data") = form,
                                                     nb::arg("json") = nb::none(),
                                                     nb::arg("timeout") = timeout,
                                                     nb::arg("allow_redirects") = false);
    } catch (nb::python_error &) {
        close_tunnels(held.adapter);
        throw;
    }
    close_tunnels(held.adapter);
    return response;
}

}  // namespace hv::kept_alive
