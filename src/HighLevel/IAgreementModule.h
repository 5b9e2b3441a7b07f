#pragma once

#include "ICA/Certificate.h"
#include "Util/Encryption/IKey.h"
#include "Util/NotCopyable.h"

#include <functional>
#include <memory>
#include <vector>

namespace Halmora::HighLevel {

/// The part of a group's record that is stored in the clear, and lets the members, and only them, recover the
/// key of the rest. A member is known by the `certificateId` of his agreement certificate.
///
/// Every change of the members draws a new group key; one that throws leaves the module unusable. It has no
/// lock: its group guards it.
class IAgreementModule : Util::NotCopyable, public ASN1Object {
public:
    /// Nothing happens when he is a member already.
    virtual void addMember(const ICA::Certificate& member) = 0;
    /// Nothing happens when there is no such member.
    virtual void removeMember(const SecByteBlock& memberId) = 0;
    virtual std::vector<SecByteBlock> memberIds() const = 0;
    /// Gives the members a new group key, which nobody outside the module learns.
    virtual void rekey() = 0;
    /// Whether the module lists the certificate's id with a key that isn't the certificate's own. The record
    /// is unsigned, and a writer who put his own key there would be given the group key in that member's
    /// name.
    virtual bool holdsAnotherKeyFor(const ICA::Certificate& member) const = 0;

    /// The key is the module's, until the members change. Once it is known the arguments aren't looked at.
    /// Throws `HEC_GroupInfoNoKEKForUser` for someone who is no member.
    virtual const Util::AES256Key& getGroupKey(const ICA::Certificate& own,
                                               const ICA::IPrivAgreeKey& ownKey) = 0;

    /// The number that tells the kinds of module apart in the stored form.
    virtual unsigned getType() const = 0;
};

/// A field for `decodeRecord`: the extensions that a later version may add to a group or to a member's key,
/// as a list inside a `Tag::ReservedExtensions`. A critical one throws `BERDecodeErr` with the complaint.
std::function<void(BufferedTransformation&)> reservedExtensions(const char* complaint);

/// Reads a module of any known type. Throws `BERDecodeErr`.
std::unique_ptr<IAgreementModule> decodeAgreementModule(BufferedTransformation& source);

} // namespace Halmora::HighLevel
