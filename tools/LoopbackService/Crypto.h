#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Halmora::Loopback {

template <auto release>
struct Releaser {
    void operator()(auto* object) const { release(object); }
};

/// Owns an OpenSSL object, which `release` frees.
template <typename T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

/// Throws OpenSSL's last error unless the call succeeded.
void checkOpenSsl(bool succeeded);

std::string randomBytes(std::size_t count);

/// The answer by which a client shows that it knows an account's salted password.
std::string passwordProof(const std::string& email, const std::string& saltedPassword,
                          const std::string& clientNonce, const std::string& serverNonce);

} // namespace Halmora::Loopback
