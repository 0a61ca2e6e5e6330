// What every function of the C interface shares: no exception crosses into C, sized structs are
// read and written only as far as the caller's size reaches, null strings are empty ones.
#ifndef ORVANE_CAPI_BOUNDARY_H
#define ORVANE_CAPI_BOUNDARY_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

#include "orvane.h"

struct WolRoute;

namespace capi {

// The C form of a route: the caller's size respected, the reason cut to fit.
void WriteRoute(const WolRoute& route, orvane_wol_route& out);

void LogFailure(const char* function, const std::exception& failure);

// Allocation and thread failures of the standard library end here: C has no exceptions, and an
// escaping one would end the client's process.
template <class Body>
orvane_status Guarded(const char* function, Body body) {
    try {
        return body();
    } catch (const std::exception& failure) {
        LogFailure(function, failure);
        return ORVANE_ERROR_SYSTEM;
    }
}

inline std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

// The fields of in that the caller's size covers; the rest stay zero.
template <class Struct>
bool SizedIn(const Struct* in, Struct& full) {
    if (!in || in->size < sizeof(size_t)) {
        return false;
    }
    std::memset(&full, 0, sizeof(full));
    std::memcpy(&full, in, std::min(in->size, sizeof(Struct)));
    full.size = sizeof(Struct);
    return true;
}

// Writes the fields of full that the caller's size covers; its size field stays as it was.
template <class Struct>
void SizedOut(const Struct& full, Struct& out) {
    const size_t size = std::min(out.size, sizeof(Struct));
    std::memcpy(reinterpret_cast<char*>(&out) + sizeof(size_t),
                reinterpret_cast<const char*>(&full) + sizeof(size_t), size - sizeof(size_t));
}

}  // namespace capi

#endif  // ORVANE_CAPI_BOUNDARY_H
