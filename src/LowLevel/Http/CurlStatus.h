#pragma once

#include <curl/curl.h>

#include <string>

namespace Halmora::LowLevel::Impl {

/// The outcome of a step of the transfer engine.
struct CurlStatus {
    enum class OwnCode {
        None = 0,
        /// The multi interface reported something other than the end of a transfer.
        UnknownMessage = 1,
        Busy = 2
    };

    bool isError() const { return *this != CurlStatus(); }
    /// Empty when there is no error.
    std::wstring text() const;

    bool operator==(const CurlStatus&) const = default;

    CURLcode easyCode = CURLE_OK;
    CURLMcode multiCode = CURLM_OK;
    OwnCode ownCode = OwnCode::None;
};

/// Sets options on an easy handle up to the first failure, which it keeps.
struct CurlOptions {
    explicit CurlOptions(CURL* handle) : handle(handle) {}

    template <class Value>
    CurlOptions& set(CURLoption option, Value value)
    {
        if (!status.isError())
            status.easyCode = curl_easy_setopt(handle, option, value);
        return *this;
    }

    CURL* const handle;
    CurlStatus status;
};

} // namespace Halmora::LowLevel::Impl
