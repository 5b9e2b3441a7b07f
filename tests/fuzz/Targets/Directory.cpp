// The input is a directory's listing, which every editor of a Caskel can write.

#include "HighLevel/Directory.h"

#include "HighLevel/HighLevelFile.h"
#include "fuzz/Target.h"

namespace Halmora::Fuzz {
namespace {

using HighLevel::DirectoryKeyLockBox;
using HighLevel::DirectoryMemento;
using HighLevel::SerializableMemento;
using HighLevel::SerializableMetadata;

/// The Caskel's version when the listing is next uploaded.
constexpr unsigned groupVersion = 2;
const Uri directoryUri(L"kelvara:///share/directory");

SerializableMetadata child(const std::wstring& name, FileType type, const Util::IKey& key)
{
    SerializableMetadata entry;
    entry.name = name;
    entry.uri = Uri(L"kelvara:///share/" + name);
    entry.type = type;
    Util::addKey(entry.keys, key.clone());
    return entry;
}

/// A key is whatever its writer chose. The next upload of the child takes one from its entry, after the
/// parent has made sure of it.
const Util::IKey& keyOfNextUpload(DirectoryKeyLockBox& directory, const Uri& child)
{
    // Has to come before the entry is read, as it may give the child the key that the upload will
    // use.
    directory.ensureChildKey(child, groupVersion);
    SerializableMetadata entry = directory.getChildMetadata(child);
    // Changes the copy only: the file is to act as if its parent had already been uploaded, while
    // the directory keeps its own state.
    entry.parentUploadPending = false;
    const HighLevel::HighLevelFile file(Uri(L"kelvara:///share/child"), directoryUri, entry, L"", nullptr,
                                        nullptr);
    const Util::IKey* key = file.getNewestKey(groupVersion);
    require(key && Util::isFullAES256Key(*key), "an upload is made only under a full AES-256 key");
    // `key` need not outlive `file`, which ends here. The version leads to the same key in the
    // directory, which the caller holds.
    return *directory.getChildMetadata(child).keys.at(static_cast<std::uint32_t>(key->getKeyVersion()));
}

// The source pumps everything through on construction and owns the filter released to it. The
// output is thrown away, as the point is that encrypting doesn't throw.
void encryptWith(const Util::IKey& key)
{
    CryptoPP::StringSource("content", true, key.createEncryptFilter(new CryptoPP::BitBucket).release());
}

class DirectoryTarget final : public Target {
public:
    std::vector<std::string> seeds() const override
    {
        // The text is exactly 32 bytes long, as an AES-256 key must be, so a change to its wording
        // has to keep the length.
        const Util::AES256Key key(toBytes("The 32 octets of a key for tests"), 1);
        DirectoryMemento listing;
        // The name has one character beyond ASCII and one beyond the 16-bit range. The folder
        // below comes without an encryption key, so the parent has to supply one.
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

        // Two children may claim one name, and the index must then agree with the entry it leads
        // to. A URI that is missing from `byUri` makes `at` throw, which is a finding as well.
        for (const auto& [name, uri] : listing.byName)
            require(listing.byUri.at(uri).name == name, "a name leads to the child that carries it");

        SerializableMetadata metadata;
        metadata.uri = directoryUri;
        metadata.type = FileType::Directory;
        // Takes a copy because making sure of a child's key can change the entries, while the loop
        // below walks the original listing.
        DirectoryKeyLockBox directory(SerializableMemento(directoryUri, directoryUri), listing.copy(),
                                      metadata, L"", nullptr, nullptr);
        for (const auto& [uri, entry] : listing.byUri)
            encryptWith(keyOfNextUpload(directory, uri));
    }
};

} // namespace

std::unique_ptr<Target> makeDirectoryTarget()
{
    return std::make_unique<DirectoryTarget>();
}

} // namespace Halmora::Fuzz
