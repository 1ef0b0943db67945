// The kept-alive route of halvik.data._core_'s call_api: while `post` is the
// web client's own post function and the whole of the web client's send path
// is still what the libraries define, the form goes through an HTTPS session
// of this thread, which keeps its connection to the service open between
// queries.
#pragma once

#include <halvik/rt.hpp>

namespace hv::kept_alive {

// Called by the module body where it imports `post`: keeps the web client's
// own post function and the pieces of its send path, and makes the session's
// hooks (functions of _core_).
void remember(Body &b);

// Is `post` the web client's own post function itself (not a double or a
// wrapper of it)?
bool is_library_post(nb::handle post);

// May this query take the kept connection?  Only while every piece of the
// send path that the library's post would take (its request function, the
// session class and its methods, the adapter's send, urllib3's HTTPS pool and
// connection classes, the socket class) is the one the libraries define: a
// test double, a recorder or a socket blocker put anywhere on that path, or
// green threads' own sockets, and every query takes `post` on a new
// connection, where they see it.  A handful of identity tests.
bool send_path_own();

// What the library's post does (session.request("post", address, data=form,
// json=None, timeout=timeout, allow_redirects=False)), on this thread's
// session, whose connection to the service stays open.
nb::object post(nb::handle address, nb::handle form, nb::handle timeout);

}  // namespace hv::kept_alive
