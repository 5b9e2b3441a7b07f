#pragma once

#include "Util/Bytes.h"

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Halmora::Util {

/// The name of a cloud object or a shared container: scheme://authority/path/fileID. A plain value, stored as
/// one UTF8String. Nothing is validated or escaped: any text parses into some Uri.
class Uri : public ASN1Object {
public:
    Uri() = default;
    explicit Uri(std::wstring_view text);
    Uri(std::wstring scheme, std::wstring authority, std::wstring_view pathAndFile);
    Uri(std::wstring scheme, std::wstring authority, std::wstring path, std::wstring fileID);

    std::wstring schemeAndAuthority() const;
    std::wstring pathAndFile() const;
    std::wstring toString() const;

    /// Throws `HEC_UriSchemeIDIsEmpty`.
    const std::wstring& getSchemeID() const;
    /// Throws `HEC_UriFileIDIsEmpty`.
    const std::wstring& getFileID() const;

    bool operator==(const Uri& other) const;
    /// Field by field, which is not the order of the texts.
    std::strong_ordering operator<=>(const Uri& other) const;

    void DEREncode(BufferedTransformation& target) const override;
    /// After a failure the Uri is unchanged.
    void BERDecode(BufferedTransformation& source) override;

    std::wstring scheme;
    std::wstring authority;
    /// Without the slashes around it; it may hold further ones.
    std::wstring path;
    std::wstring fileID;

private:
    void parse(std::wstring_view text);
    void splitPathAndFile(std::wstring_view text, std::size_t start);
};

/// The scheme of the service's Uris, and the name of its cloud type.
inline constexpr wchar_t productUriScheme[] = L"kelvara";

/// A Uri that was never set.
extern const Uri emptyUri;

std::ostream& operator<<(std::ostream& stream, const Uri& uri);

} // namespace Halmora::Util

namespace Halmora {
using Util::emptyUri;
using Util::productUriScheme;
using Util::Uri;
} // namespace Halmora
