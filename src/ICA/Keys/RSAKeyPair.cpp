/*
 * Keeps RSA numbers behind shared pointers to constant objects. Constructors and readers fill a
 * fresh object and only then put it in place, so copies that share the former numbers keep them,
 * and a read that throws leaves the key as it was.
 */
#include "ICA/Keys/RSAKeyPair.h"

#include <cryptopp/rsa.h>

namespace Halmora::ICA {
namespace {

// Used for generated pairs only. A key that is read keeps the exponent it came with.
constexpr long publicExponent = 17;

// Public keys come from peers, and the cost of using one grows with both of its numbers.
constexpr unsigned maxModulusBits = 16384;
constexpr unsigned maxExponentBits = 256;

} // namespace

RSAPublicHalf::RSAPublicHalf() : numbers(std::make_shared<CryptoPP::RSAFunction>()) {}

RSAPublicHalf::RSAPublicHalf(const CryptoPP::RSAFunction& function)
{
    // Initializing from the two public numbers, rather than copying or sharing the function, keeps
    // a private key's secret numbers out of the public half.
    auto copy = std::make_shared<CryptoPP::RSAFunction>();
    copy->Initialize(function.GetModulus(), function.GetPublicExponent());
    numbers = std::move(copy);
}

bool RSAPublicHalf::operator==(const RSAPublicHalf& other) const
{
    return numbers->GetModulus() == other.numbers->GetModulus() &&
           numbers->GetPublicExponent() == other.numbers->GetPublicExponent();
}

void RSAPublicHalf::DEREncode(BufferedTransformation& target) const
{
    numbers->DEREncode(target);
}

void RSAPublicHalf::BERDecode(BufferedTransformation& source)
{
    auto read = std::make_shared<CryptoPP::RSAFunction>();
    read->BERDecode(source);
    // Both limits are inclusive: a modulus of 16384 bits passes and one of 16385 is refused. The
    // check must stay ahead of the assignment, so that a refused key never replaces the current
    // one.
    if (read->GetModulus().BitCount() > maxModulusBits ||
        read->GetPublicExponent().BitCount() > maxExponentBits)
        throw CryptoPP::BERDecodeErr("The RSA key is too large.");
    numbers = std::move(read);
}

RSAKeyPair::RSAKeyPair() : numbers(std::make_shared<CryptoPP::InvertibleRSAFunction>()) {}

RSAKeyPair::RSAKeyPair(CryptoPP::RandomNumberGenerator& random, unsigned modulusBits)
{
    auto generated = std::make_shared<CryptoPP::InvertibleRSAFunction>();
    generated->Initialize(random, modulusBits, publicExponent);
    numbers = std::move(generated);
}

RSAPublicHalf RSAKeyPair::publicHalf() const
{
    return {*numbers};
}

void RSAKeyPair::DEREncode(BufferedTransformation& target) const
{
    numbers->DEREncode(target);
}

void RSAKeyPair::BERDecode(BufferedTransformation& source)
{
    auto read = std::make_shared<CryptoPP::InvertibleRSAFunction>();
    read->BERDecode(source);
    numbers = std::move(read);
}

} // namespace Halmora::ICA
