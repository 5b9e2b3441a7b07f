#pragma once

#include "ICA/CertificateFields.h"
#include "Util/HalmoraErrorCodes.h"

namespace Halmora::ICA {

/// An X.509 certificate with its chain of issuers: a CA's, a user's, or the one that a user issues for an
/// agreement key of his. It is either built and then signed, or made empty and then read; reading checks the
/// chain, and a failed read leaves the object as it was.
///
/// A plain value. Threads may share a constant one.
class Certificate final : public ASN1Object, public Util::Clonable<std::unique_ptr<Certificate>> {
public:
    /// The most certificates that a stored chain may hold.
    static constexpr std::size_t maxChainLength = 16;
    /// How far, in seconds, a clock may be off.
    static constexpr std::int64_t clockTolerance = 180;

    /// An empty certificate, to be read.
    Certificate();
    /// A signing certificate that is valid from now on.
    Certificate(std::int64_t notAfter, const std::wstring& givenName, const std::wstring& surname,
                const std::wstring& email, std::unique_ptr<IPubKey> publicKey, RandomNumberGenerator& random,
                std::uint32_t pathLen, bool isCA);
    /// An agreement certificate that is valid from now on.
    Certificate(std::int64_t notAfter, const std::wstring& givenName, const std::wstring& surname,
                const std::wstring& email, std::unique_ptr<IPubKey> publicKey, RandomNumberGenerator& random);

    Certificate(const Certificate& other);
    Certificate(Certificate&& other) = default;
    Certificate& operator=(const Certificate& other);
    Certificate& operator=(Certificate&& other) = default;

    std::unique_ptr<Certificate> clone() const override;

    /// Signs with the issuer's key; pass the certificate itself to make it self-signed. Returns
    /// `HEC_NoError`, or throws `HEC_CertificateIsNotVerifiedAfterSigning` when the result fails
    /// `checkValidity`. The certificate can then be signed again. One that was read is only checked.
    HalmoraErrorCode sign(const IPrivSignKey& key, const Certificate& issuer, RandomNumberGenerator& random);

    /// The certificate's own check: its times, and its signature under its issuer's key. Without an issuer,
    /// only its signature under its own key.
    HalmoraErrorCode checkValidity() const;
    HalmoraErrorCode checkValidity(std::int64_t now) const;

    /// Checks the signatures up to a root of `TrustedCAs`, and who may issue what. Expiry fails no chain:
    /// groups hold their members' certificates for good. The first result is kept, also by copies, and
    /// answers every later call. `depth` is this certificate's place in the chain being checked.
    HalmoraErrorCode verifyChain(bool skipTrustCheck = false, unsigned depth = 1);

    /// The stored form: a SEQUENCE of this certificate and its issuers. Throws
    /// `HEC_CertificateHasToBeSigned` for one that was neither signed nor read.
    void DEREncode(BufferedTransformation& target) const override;
    /// Replaces whatever the object held. Throws `HEC_CertificateIsNotVerifiedAfterDecoding`, caused by the
    /// result of `verifyChain`, unless the chain is trusted.
    void BERDecode(BufferedTransformation& source) override;
    /// This certificate alone. One that was read is written exactly as it came.
    void encodeCertificate(BufferedTransformation& target) const;

    /// Reads the first certificate in the text, as one issued by `issuer` or, without one, as a root. Fails
    /// like `BERDecode`, and with `HEC_CertificateSerNotChainCertDERDoubleInitError` when the object has
    /// been read before.
    void readPem(BufferedTransformation& source, const Certificate* issuer, bool skipTrustCheck = false);
    /// Like `readPem`, but throws `HEC_CertificateAssertError` on a certificate that was built.
    void fromPem(const SecByteBlock& pem, const Certificate* issuer, bool skipTrustCheck = false);

    void writePem(BufferedTransformation& target) const;
    /// This certificate's block, then one per issuer.
    void writePemChain(BufferedTransformation& target) const;
    /// The whole chain.
    SecByteBlock toPem() const;

    /// Both throw a coded error unless the certificate and its key are for that purpose. The reference is
    /// into the certificate.
    const IPubSignKey& getPublicSignKey() const;
    const IPubAgreeKey& getPublicAgreeKey() const;

    /// Whose key vouches for this certificate. Throws `HEC_CertificateIssuerCertUnknown` when it has no
    /// issuer and can't be its own.
    Certificate getIssuerOrSelf() const;
    /// Whether this certificate or one of its issuers carries the address, compared by `toLowerTrimmed`.
    bool isEmailInChain(const std::wstring& email) const;
    /// Compares the issuers too.
    bool equals(const Certificate& other) const;

    const std::wstring& getCommonName() const { return fields.subject.commonName; }
    const std::wstring& getGivenName() const { return fields.subject.givenName; }
    const std::wstring& getSurname() const { return fields.subject.surname; }
    const std::wstring& getEmail() const { return fields.subject.email; }
    const CryptoPP::Integer& getSerialNumber() const { return fields.serialNumber; }
    std::int64_t getNotBefore() const { return fields.notBefore; }
    std::int64_t getNotAfter() const { return fields.notAfter; }
    const OID& getSignatureAlgorithm() const { return fields.signatureAlgorithm; }
    CertificatePurpose getPurpose() const { return fields.purpose; }
    bool isSigned() const { return wasSigned; }

private:
    void init(std::int64_t notAfter, const std::wstring& givenName, const std::wstring& surname,
              const std::wstring& email, std::unique_ptr<IPubKey> publicKey, RandomNumberGenerator& random);
    std::unique_ptr<Certificate> copyIssuer(const Certificate& given) const;
    void buildAndSign(const IPrivSignKey& key, RandomNumberGenerator& random);

    void readOne(BufferedTransformation& source);
    void requireSoundChain(bool skipTrustCheck);

    bool hasEmail(const std::wstring& email) const;
    HalmoraErrorCode checkSelfSignature() const;
    HalmoraErrorCode checkIssuerSignature() const;
    HalmoraErrorCode verifyIssued(bool skipTrustCheck, unsigned depth);
    HalmoraErrorCode verifyRoot(bool skipTrustCheck) const;
    HalmoraErrorCode checkPathLength(unsigned depth) const;

    /// The certificate was or will be read, so `serNotChainCertDER` is its only encoding.
    bool isEncodingOnlyWithSerCert = true;
    SecByteBlock serNotChainCertDER;
    CertificateFields fields;
    /// The bytes that the signature covers.
    SecByteBlock tbs;
    SecByteBlock signature;
    bool wasSigned = false;
    std::unique_ptr<Certificate> issuer;
    /// `HEC_UnknownError` until the chain has been checked.
    HalmoraErrorCode verifyResult = HEC_UnknownError;
};

/// The SHA-512 digest of the certificate alone, by which a group knows a member.
SecByteBlock certificateId(const Certificate& certificate);

} // namespace Halmora::ICA
