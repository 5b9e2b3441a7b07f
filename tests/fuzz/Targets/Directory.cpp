// The input is a directory's listing, which every editor of a Caskel can write.

#include "HighLevel/DirectoryMemento.h"
#include "fuzz/Target.h"

namespace Halmora::Fuzz {
namespace {

using HighLevel::DirectoryMemento;
using HighLevel::SerializableMetadata;

SerializableMetadata child(const std::wstring& name, FileType type, const Util::IKey& key)
{
    SerializableMetadata entry;
    entry.name = name;
    entry.uri = Uri(L"kelvara:///share/" + name);
    entry.type = type;
    Util::addKey(entry.keys, key.clone());
    return entry;
}

/// A key is whatever its writer chose, and the next upload of the child uses it.
void encryptWith(const Util::IKey& key)
{
    CryptoPP::StringSource("content", true, key.createEncryptFilter(new CryptoPP::BitBucket).release());
}

class DirectoryTarget final : public Target {
public:
    std::vector<std::string> seeds() const override
    {
        const Util::AES256Key key(toBytes("The 32 octets of a key for tests"), 1);
        DirectoryMemento listing;
        listing.add(child(L"\u00E4\U0001F600.txt", FileType::File, key));
        listing.add(child(L"folder", FileType::Directory, Util::NoEncryptionKey::instance()));
        listing.byUri.begin()->second.extensions.try_emplace(ASN1::emailAddressOid(), ASN1::emailAddressOid(),
                                                             toBytes("value"));
        return {derOf(listing)};
    }

    void run(std::string_view input) override
    {
        DirectoryMemento listing;
        if (!accepts(textRefusals() + Refusals{HEC_PrivKeyAgreePrivateKeyTypeUnknown},
                     [&] { ASN1::fromDer(toBytes(input), listing); }))
            return;

        requireStorable(listing, DirectoryMemento());

        for (const auto& [name, uri] : listing.byName) {
            const SerializableMetadata& entry = listing.byUri.at(uri);
            require(entry.name == name, "a name leads to the child that carries it");
            if (!entry.keys.empty())
                encryptWith(*entry.keys.rbegin()->second);
        }
    }
};

} // namespace

std::unique_ptr<Target> makeDirectoryTarget()
{
    return std::make_unique<DirectoryTarget>();
}

} // namespace Halmora::Fuzz
