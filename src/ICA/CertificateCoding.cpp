/*
 * Turns certificates into DER and PEM and back. One certificate is a sequence of its signed part,
 * the signature algorithm and the signature; a chain is written with the certificate itself first
 * and each issuer after it. Reading fills a separate Certificate, checks its chain and only then
 * moves it into the target, so a failed read leaves the target as it was. DER, PEM and
 * certificateId all take their octets from encodeCertificate.
 */
#include "ICA/Certificate.h"
#include "ICA/Pem.h"
#include "Util/ASN1/Record.h"
#include "Util/HalmoraError.h"

#include <cryptopp/sha.h>

namespace Halmora::ICA {
namespace {

SecByteBlock derOf(const Certificate& certificate)
{
    CryptoPP::ByteQueue der;
    certificate.encodeCertificate(der);
    return takeAll(der);
}

} // namespace

// Writes this certificate alone, without its issuers. Depending on isEncodingOnlyWithSerCert it
// either repeats the stored octets or assembles the sequence from tbs, the algorithm and the
// signature, which needs a signed certificate.
void Certificate::encodeCertificate(BufferedTransformation& target) const
{
    if (isEncodingOnlyWithSerCert) {
        if (serNotChainCertDER.empty())
            throw HALMORA_ERROR(HEC_CertificateIsImmutableButSerializedFormNotPresent);
        target.Put(serNotChainCertDER, serNotChainCertDER.size());
        return;
    }

    if (!wasSigned)
        throw HALMORA_ERROR(HEC_CertificateHasToBeSigned);
    ASN1::DERSequenceEncoder certificate(target);
    certificate.Put(tbs, tbs.size());
    encodeAlgorithm(certificate, fields.signatureAlgorithm);
    CryptoPP::DEREncodeBitString(certificate, signature, signature.size());
    certificate.MessageEnd();
}

void Certificate::readOne(BufferedTransformation& source)
{
    serNotChainCertDER = ASN1::takeElement(source);
    CryptoPP::StringStore der(serNotChainCertDER.data(), serNotChainCertDER.size());
    ASN1::BERSequenceDecoder certificate(der);

    // These are the octets that the signature covers. They are kept raw because decodeTbs drops
    // the issuer's name, so they could not be rebuilt from the fields.
    tbs = ASN1::takeElement(certificate);
    fields = CertificateFields::decodeTbs(tbs);
    // The algorithm stands inside the signed part and again beside the signature. Only the inner
    // one is covered by the signature, so the outer one has to agree with it.
    if (decodeAlgorithm(certificate) != fields.signatureAlgorithm)
        throw ASN1::BERDecodeErr("The certificate names two signature algorithms.");

    unsigned unusedBits = 0;
    CryptoPP::BERDecodeBitString(certificate, signature, unusedBits);
    if (unusedBits != 0)
        throw ASN1::BERDecodeErr("The certificate's signature is not whole octets.");
    certificate.MessageEnd();
    wasSigned = true;
}

void Certificate::requireSoundChain(bool skipTrustCheck)
{
    if (const HalmoraErrorCode result = verifyChain(skipTrustCheck); result != HEC_NoError)
        throw HALMORA_ERROR(HEC_CertificateIsNotVerifiedAfterDecoding).setChild(HALMORA_ERROR_FROM(result));
}

void Certificate::DEREncode(BufferedTransformation& target) const
{
    if (!wasSigned)
        throw HALMORA_ERROR(HEC_CertificateHasToBeSigned);
    ASN1::encodeSequence(target, [this](BufferedTransformation& chain) {
        for (const Certificate* link = this; link; link = link->issuer.get())
            link->encodeCertificate(chain);
    });
}

void Certificate::BERDecode(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder chain(source);
    Certificate read;
    read.readOne(chain);

    Certificate* last = &read;
    // The length counts the certificates read so far, the first included. With a limit of 3, a
    // third one is still read, and a fourth raises the error before it is decoded.
    for (std::size_t length = 1; !chain.EndReached(); ++length) {
        if (length == maxChainLength)
            throw ASN1::BERDecodeErr("The chain of certificates is too long.");
        last->issuer = std::make_unique<Certificate>();
        last = last->issuer.get();
        last->readOne(chain);
    }
    chain.MessageEnd();

    read.requireSoundChain(/*skipTrustCheck=*/false);
    *this = std::move(read);
}

void Certificate::readPem(BufferedTransformation& source, const Certificate* givenIssuer, bool skipTrustCheck)
{
    const SecByteBlock der = certificateArmour.unwrap(takeAll(source));
    if (!serNotChainCertDER.empty())
        throw HALMORA_ERROR(HEC_CertificateSerNotChainCertDERDoubleInitError);

    Certificate read;
    // PEM holds just the one certificate, so the chain above it comes from a copy of the given
    // issuer. It must be in place before requireSoundChain runs.
    read.issuer = givenIssuer ? givenIssuer->clone() : nullptr;
    CryptoPP::StringStore element(der.data(), der.size());
    read.readOne(element);
    read.requireSoundChain(skipTrustCheck);
    *this = std::move(read);
}

void Certificate::fromPem(const SecByteBlock& pem, const Certificate* givenIssuer, bool skipTrustCheck)
{
    if (!isEncodingOnlyWithSerCert) {
        throw HALMORA_ERROR(HEC_CertificateAssertError)
            .addParameter("Description",
                          "This function can only be used if isEncodingOnlyWithSerCert is true!");
    }
    CryptoPP::StringStore source(pem.data(), pem.size());
    readPem(source, givenIssuer, skipTrustCheck);
}

void Certificate::writePem(BufferedTransformation& target) const
{
    const SecByteBlock block = certificateArmour.wrap(derOf(*this));
    target.Put(block, block.size());
}

void Certificate::writePemChain(BufferedTransformation& target) const
{
    for (const Certificate* link = this; link; link = link->issuer.get())
        link->writePem(target);
}

SecByteBlock Certificate::toPem() const
{
    CryptoPP::ByteQueue pem;
    writePemChain(pem);
    return takeAll(pem);
}

// The SHA-512 digest, 64 octets, of the certificate's own DER. Issuers are not part of it, so the
// id does not depend on the attached chain.
SecByteBlock certificateId(const Certificate& certificate)
{
    const SecByteBlock der = derOf(certificate);
    SecByteBlock digest(CryptoPP::SHA512::DIGESTSIZE);
    CryptoPP::SHA512().CalculateDigest(digest, der, der.size());
    return digest;
}

} // namespace Halmora::ICA
