/*
 * Puts a CurlStatus into words, taking the first field that holds an error: libcurl's easy code,
 * then its multi code, then the engine's own code.
 */
#include "LowLevel/Http/CurlStatus.h"

#include "Util/StringHelper.h"

namespace Halmora::LowLevel::Impl {

std::wstring CurlStatus::text() const
{
    if (easyCode != CURLE_OK)
        return StringHelper::toWideLossy(curl_easy_strerror(easyCode));
    if (multiCode != CURLM_OK)
        return StringHelper::toWideLossy(curl_multi_strerror(multiCode));
    if (ownCode == OwnCode::Busy)
        return L"An other operation is already running on this connection";
    return ownCode == OwnCode::None ? L"" : L"Unknown lowlevel error";
}

} // namespace Halmora::LowLevel::Impl
