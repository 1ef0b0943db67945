// The kept-alive route of halvik.data._core_'s call_api: while `post` is the
// web client's own post function, the form goes through an HTTPS session of
// this thread, which keeps its connection to the service open between
// queries.
#pragma once

#include <halvik/rt.hpp>

namespace hv::kept_alive {

// Called by the module body where it imports `post`: keeps the web client's
// own post function and makes the session's hooks (functions of _core_).
void remember(Body &b);

// Is `post` the web client's own post function itself (not a double or a
// wrapper of it)?
bool is_library_post(nb::handle post);

// session.post(address, form, timeout=timeout, allow_redirects=False) on
// this thread's session: what the library's post does, on a kept connection.
nb::object post(nb::handle address, nb::handle form, nb::handle timeout);

}  // namespace hv::kept_alive
