#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// What the X11 helpers of this layer share to talk to the X server directly.
namespace murlane::xcb {

// A reply from the X server, which xcb allocates for the caller to free.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

// The atom of the given name, or XCB_ATOM_NONE when the server gives none.
inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace murlane::xcb
