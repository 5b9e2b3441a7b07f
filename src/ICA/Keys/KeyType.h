#pragma once

namespace Halmora::ICA {

/// The sizes of key that a user keeps. The numbers are stored, and cross the C interface.
enum class KeyType {
    RSA1024 = 0,
    RSA4096 = 1
};

/// Any type but `RSA1024` gets the large modulus.
constexpr unsigned modulusBitsOf(KeyType type)
{
    return type == KeyType::RSA1024 ? 1024 : 4096;
}

} // namespace Halmora::ICA
