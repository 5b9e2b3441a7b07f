/*
 * Carries an RSA ciphertext in two unrelated classes, one for each agreement interface, so that
 * PrivAgreeKeyRSA can tell by the object's type which kind it was given.
 */
#pragma once

#include "ICA/Keys/KeyInterfaces.h"

// Secrets encrypted with `PubAgreeKeyRSA::encrypt`. Both kinds are stored as the same typed record.

namespace Halmora::ICA {

class RSAPubAgreeInfo final : public IPubAgreeInfo {
public:
    // The ciphertext stays empty until BERDecode or decodeBody fills it.
    RSAPubAgreeInfo() = default;
    explicit RSAPubAgreeInfo(const SecByteBlock& ciphertext) : ciphertext(ciphertext) {}

    std::unique_ptr<IPubAgreeInfo> clone() const override;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;
    // Expects source to stand just after the type inside the record; BERDecode reads the whole
    // record instead.
    void decodeBody(BufferedTransformation& source) override;

    SecByteBlock ciphertext;
};

class RSAPubGroupAgreeInfo final : public IPubGroupAgreeInfo {
public:
    RSAPubGroupAgreeInfo() = default;
    explicit RSAPubGroupAgreeInfo(const SecByteBlock& ciphertext) : ciphertext(ciphertext) {}

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;
    void decodeBody(BufferedTransformation& source) override;

    SecByteBlock ciphertext;
};

} // namespace Halmora::ICA
