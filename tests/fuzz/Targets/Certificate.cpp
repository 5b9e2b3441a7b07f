// The input is read as a stored chain, as PEM text, and as the fields of a certificate that Mallory signs.

#include "Util/StringHelper.h"
#include "fuzz/Elements.h"
#include "fuzz/Scene.h"
#include "fuzz/Target.h"

namespace Halmora::Fuzz {
namespace {

using ICA::Certificate;

// Goes down three levels: the chain, its first certificate, and that certificate's first element,
// which is the part that gets signed.
std::string fieldsOf(const Certificate& certificate)
{
    // Kept in a variable because the elements found below refer to its bytes.
    const std::string chain = derOf(certificate);
    const Element first = firstElementOf(firstElementOf(chain).value().content).value();
    return std::string(firstElementOf(first.content).value().whole);
}

// Signs the bytes as they are, well-formed or not, so that changed fields are still met under a
// genuine signature. The new certificate goes in front of Mallory's own links, which makes him its
// issuer: [fields + seal][Mallory][those above him].
std::string chainSignedByMallory(const std::string& fields)
{
    const SecByteBlock signature = mallory().signKey.sign(toBytes(fields), Testing::testRandom());
    const std::string seal = derOf([&](BufferedTransformation& target) {
        ICA::encodeAlgorithm(target, mallory().signKey.signatureAlgorithmOid());
        CryptoPP::DEREncodeBitString(target, signature, signature.size());
    });
    const std::string issuers = derOf(mallory().certificate);
    const Element chain = firstElementOf(issuers).value();
    return makeElement(chain.identifier, makeElement(chain.identifier, fields + seal).append(chain.content));
}

/// The key is whatever its owner wrote, and may be of no use.
void useKeyOf(const Certificate& certificate)
{
    const SecByteBlock message = toBytes("message");
    try {
        if (certificate.getPurpose() == ICA::CertificatePurpose::KeyAgreement) {
            SecByteBlock secret;
            alice().agreement.privateKey->agreeWith(certificate.getPublicAgreeKey(), secret);
        } else if (certificate.getPurpose() == ICA::CertificatePurpose::Signing) {
            const ICA::IPubSignKey& key = certificate.getPublicSignKey();
            // The message is passed as its own signature. A failed promise is a
            // `std::logic_error`, which the handler below lets through.
            require(!key.verify(message, message, key.algorithmOid()), "a false signature fails");
        }
    } catch (const CryptoPP::Exception&) {
    }
}

// Only the decoding may refuse. Once a chain is accepted, storing it, taking it through PEM and
// using its key must all work, and an exception from the first two is a finding.
std::optional<Certificate> readChain(const std::string& stored)
{
    Certificate certificate;
    if (!accepts(certificateRefusals(), [&] { ASN1::fromDer(toBytes(stored), certificate); }))
        return std::nullopt;

    requireStorable(certificate, Certificate());
    // The issuer is handed over beside the PEM text. A certificate at the top of its chain gets
    // itself back here, and null is passed for it instead.
    const Certificate issuer = certificate.getIssuerOrSelf();
    Certificate fromPem;
    fromPem.fromPem(certificate.toPem(), issuer.equals(certificate) ? nullptr : &issuer);
    require(certificateId(fromPem) == certificateId(certificate), "a member's id survives PEM");
    useKeyOf(certificate);
    return certificate;
}

class CertificateTarget final : public Target {
public:
    std::vector<std::string> seeds() const override
    {
        const Testing::TestSigner deputy = Testing::newSigner(L"Zo\u00EB", mallory().email, &mallory(), 9);
        const Certificate& agreement = mallory().agreement.certificate;
        // Without this check, a mistake in building the chain would go unnoticed: the last reading
        // in `run` would refuse every input and test nothing.
        require(readChain(chainSignedByMallory(fieldsOf(agreement))).has_value(),
                "Mallory's signature counts");
        // The first three are bare fields for Mallory to sign, the fourth is a whole chain with
        // placeholders, and the last is PEM text.
        return {fieldsOf(agreement), fieldsOf(mallory().certificate), fieldsOf(deputy.certificate),
                placeholders.abridge(derOf(agreement)),
                std::string(asText(Testing::testRoot().certificate.toPem()))};
    }

    void run(std::string_view input) override
    {
        const std::string bytes = placeholders.expand(input);
        readChain(bytes);
        // PEM is read from the raw input, without expanding placeholders.
        accepts(certificateRefusals(),
                [&] { Certificate().fromPem(toBytes(input), nullptr, /*skipTrustCheck=*/true); });
        if (const auto issued = readChain(chainSignedByMallory(bytes))) {
            require(StringHelper::toLowerTrimmed(issued->getEmail()) == mallory().email,
                    "a user can certify only himself");
        }
    }

private:
    // Shared by `seeds` and `run`, so that what one abridges the other can expand.
    const Placeholders placeholders = userPlaceholders();
};

} // namespace

std::unique_ptr<Target> makeCertificateTarget()
{
    return std::make_unique<CertificateTarget>();
}

} // namespace Halmora::Fuzz
