// The Secret Service backend lives in a shared object of its own, libquillposter_secrets.so beside the
// executable, opened the first time a secret is read or written. libsecret brings GLib, GIO and libgcrypt
// with it, which a process that never touches a secret (a headless instance without accounts) need not map.
#pragma once

#include <chrono>
#include <memory>

#include "secrets/backend.hpp"

namespace qp::secrets {

inline constexpr const char* kLibsecretLibrary = "libquillposter_secrets.so";
inline constexpr const char* kLibsecretEntry = "qp_make_libsecret_backend";

using MakeLibsecretBackend = void (*)(std::chrono::milliseconds timeout, std::shared_ptr<Backend>& out);

}  // namespace qp::secrets
