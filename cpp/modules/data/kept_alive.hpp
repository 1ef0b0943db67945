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

// May this query take the kept connection?  Only while every piece that the
// library's post would take is the one the libraries define: its request
// function, the session class and its methods, the adapter's send, urllib3's
// HTTPS pool and connection classes; what makes a new connection (the socket,
// urllib3's connect and TLS helpers, ssl's context class and its
// wrap_socket); and what makes a session (Session.__init__, mount, the
// adapter's and pool manager's making).  A test double, a recorder, a spy or
// a socket or connection blocker put anywhere there, truststore's context
// class, or green threads' own sockets, and every query takes `post` on a
// new connection, where they see it.  A few dozen identity tests.
bool send_path_own();

// What the library's post does (session.request("post", address, data=form,
// json=None, timeout=timeout, allow_redirects=False)), on this thread's
// session, whose connection to the service stays open.  Call only when
// send_path_own(); no object (a null handle) when the session could not be
// made as the libraries' own work alone (a piece replaced while it was being
// made): the query then takes `post` itself.
nb::object post(nb::handle address, nb::handle form, nb::handle timeout);

}  // namespace hv::kept_alive
