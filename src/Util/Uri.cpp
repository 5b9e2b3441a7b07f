/*
 * Splits the text of a Uri into its four fields and joins them again. The text constructor and
 * BERDecode both go through parse, which takes scheme and authority off the front and leaves the
 * rest to splitPathAndFile; encoding and printing both use toString.
 */
#include "Util/Uri.h"

#include "Util/ASN1/Strings.h"
#include "Util/HalmoraError.h"

#include <tuple>

namespace Halmora::Util {
namespace {

constexpr std::wstring_view schemeSeparator = L"://";

// A tuple of references, so nothing is copied. The order of the fields here is the sort order of
// Uris.
auto fields(const Uri& uri)
{
    return std::tie(uri.scheme, uri.authority, uri.path, uri.fileID);
}

} // namespace

const Uri emptyUri;

Uri::Uri(std::wstring_view text)
{
    parse(text);
}

Uri::Uri(std::wstring scheme, std::wstring authority, std::wstring_view pathAndFile)
    : scheme(std::move(scheme)), authority(std::move(authority))
{
    splitPathAndFile(pathAndFile, 0);
}

Uri::Uri(std::wstring scheme, std::wstring authority, std::wstring path, std::wstring fileID)
    : scheme(std::move(scheme)),
      authority(std::move(authority)),
      path(std::move(path)),
      fileID(std::move(fileID))
{}

void Uri::parse(std::wstring_view text)
{
    // min turns a failed search (npos) into the end of the text, so the offsets stay valid. "abc"
    // becomes both scheme and file id.
    const std::size_t schemeEnd = std::min(text.find(schemeSeparator), text.size());
    const std::size_t authorityBegin = std::min(schemeEnd + schemeSeparator.size(), text.size());
    const std::size_t authorityEnd = std::min(text.find(L'/', authorityBegin), text.size());
    scheme = text.substr(0, schemeEnd);
    authority = StringHelper::substring(text, authorityBegin, authorityEnd);
    splitPathAndFile(text, authorityEnd + 1);
}

// The last slash may lie before `start`: the file id of "scheme://host" is "host".
void Uri::splitPathAndFile(std::wstring_view text, std::size_t start)
{
    const std::size_t lastSlash = text.rfind(L'/');
    const bool hasSlash = lastSlash != std::wstring_view::npos;
    path = hasSlash && start < lastSlash ? StringHelper::substring(text, start, lastSlash) : std::wstring();
    fileID = hasSlash ? text.substr(lastSlash + 1) : text;
}

std::wstring Uri::schemeAndAuthority() const
{
    return std::wstring(scheme).append(schemeSeparator).append(authority);
}

std::wstring Uri::pathAndFile() const
{
    return path.empty() ? fileID : path + L'/' + fileID;
}

std::wstring Uri::toString() const
{
    // The separators stay around empty fields: a default Uri gives ":///", which parses back to
    // four empty fields.
    return schemeAndAuthority() + L'/' + pathAndFile();
}

const std::wstring& Uri::getSchemeID() const
{
    if (scheme.empty())
        throw HALMORA_ERROR(HEC_UriSchemeIDIsEmpty);
    return scheme;
}

const std::wstring& Uri::getFileID() const
{
    if (fileID.empty())
        throw HALMORA_ERROR(HEC_UriFileIDIsEmpty);
    return fileID;
}

bool Uri::operator==(const Uri& other) const
{
    return fields(*this) == fields(other);
}

std::strong_ordering Uri::operator<=>(const Uri& other) const
{
    return fields(*this) <=> fields(other);
}

void Uri::DEREncode(BufferedTransformation& target) const
{
    ASN1::derEncodeUtf8String(target, toString());
}

void Uri::BERDecode(BufferedTransformation& source)
{
    std::wstring text;
    // Decoding into a local first keeps the fields untouched if this throws.
    ASN1::berDecodeString(source, text);
    parse(text);
}

std::ostream& operator<<(std::ostream& stream, const Uri& uri)
{
    return stream << StringHelper::toUtf8(uri.toString());
}

} // namespace Halmora::Util
