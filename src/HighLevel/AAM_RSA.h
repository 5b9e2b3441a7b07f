#pragma once

#include "HighLevel/IAgreementModule.h"

#include <map>
#include <optional>

namespace Halmora::HighLevel {

/// Gives every member one shared secret under his RSA key, and wraps the group key with a key derived from
/// that secret and the list of members.
class AAM_RSA final : public IAgreementModule {
public:
    static constexpr unsigned moduleType = 1;

    /// An empty module, to be read.
    AAM_RSA() = default;
    /// The module of a new group.
    explicit AAM_RSA(const ICA::Certificate& creator);

    void addMember(const ICA::Certificate& member) override;
    void removeMember(const SecByteBlock& memberId) override;
    std::vector<SecByteBlock> memberIds() const override;
    void rekey() override;
    bool holdsAnotherKeyFor(const ICA::Certificate& member) const override;
    const Util::AES256Key& getGroupKey(const ICA::Certificate& own,
                                       const ICA::IPrivAgreeKey& ownKey) override;
    unsigned getType() const override { return moduleType; }

    void DEREncode(BufferedTransformation& target) const override;
    /// Only into an empty module.
    void BERDecode(BufferedTransformation& source) override;

private:
    struct MemberData {
        std::unique_ptr<ICA::IPubAgreeKey> publicKey;
        SecByteBlock encryptedSecret;
    };

    /// Counted up by every re-keying, the one at creation included.
    static constexpr std::uint32_t keyVersionBeforeCreation = 12;

    SecByteBlock keyEncryptionKey(const SecByteBlock& memberSecret) const;
    void decodeWrappedGroupKey(BufferedTransformation& source);
    void decodeMember(BufferedTransformation& source);

    std::map<SecByteBlock, MemberData, BytesLess> members;
    SecByteBlock wrappedGroupKey;
    std::uint32_t keyVersion = keyVersionBeforeCreation;
    std::unique_ptr<Util::AES256Key> groupKey;
};

} // namespace Halmora::HighLevel
