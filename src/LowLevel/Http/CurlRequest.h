#pragma once

#include "LowLevel/Http/CurlWorker.h"
#include "Util/Bytes.h"

#include <cryptopp/queue.h>
#include <cryptopp/simple.h>
#include <json/forwards.h>

#include <map>
#include <span>

namespace Halmora::LowLevel::Impl {

class CurlRequest : public CurlWorker {
public:
    CurlRequest(std::weak_ptr<CurlConnection> connection, std::string url);

    void setUserAgent(std::wstring_view versionText, std::wstring_view versionId);

    void prepare(CurlOptions& options) override;
    /// libcurl's read callback: returns the number of bytes given, and 0 at the end of the body.
    virtual std::size_t readBody(std::span<char>) { return 0; }

protected:
    /// An empty value keeps libcurl from sending its own header of that name.
    std::map<std::string, std::string> headers;

private:
    const std::string url;
    Owned<curl_slist, curl_slist_free_all> headerList;
};

class CurlGetRequest : public CurlRequest {
public:
    using CurlRequest::CurlRequest;

    void prepare(CurlOptions& options) override;
};

class CurlPostRequest : public CurlRequest {
public:
    using CurlRequest::CurlRequest;

    void prepare(CurlOptions& options) override;
};

/// Posts a body from memory; by itself an empty one.
class CurlPostDataRequest : public CurlPostRequest {
public:
    using CurlPostRequest::CurlPostRequest;

    void prepare(CurlOptions& options) override;

protected:
    SecByteBlock body;
};

class CurlPostBytesRequest : public CurlPostDataRequest {
public:
    using CurlPostDataRequest::CurlPostDataRequest;

    void setBytes(const SecByteBlock& bytes);
};

class CurlPostJsonRequest : public CurlPostBytesRequest {
public:
    using CurlPostBytesRequest::CurlPostBytesRequest;

    void setJson(const Json::Value& value);
};

/// Posts what is put into it, in chunks, pumping the transfer as it goes. Only a message end completes the
/// body. It takes bytes even after the transfer has ended: the connection tells how that went.
class CurlPostSinkRequest : public CurlPostRequest, public CryptoPP::Sink {
public:
    /// A put returns once fewer bytes than this are waiting to be sent.
    static constexpr std::size_t pumpThreshold = 16372;

    using CurlPostRequest::CurlPostRequest;

    void prepare(CurlOptions& options) override;
    bool isSimple() const override { return false; }
    std::size_t readBody(std::span<char> buffer) override;

    void IsolatedInitialize(const CryptoPP::NameValuePairs& parameters) override;
    /// With a message end, returns when the transfer is over.
    std::size_t Put2(const byte* bytes, std::size_t length, int messageEnd, bool blocking) override;
    /// Sends what is waiting. True when the transfer has failed.
    bool IsolatedFlush(bool hardFlush, bool blocking) override;

    std::uint64_t bytesPut = 0;

private:
    void pumpOnce(CurlConnection& connection, bool wait);

    CryptoPP::ByteQueue queue;
    bool inputEnded = false;
    bool paused = false;
};

} // namespace Halmora::LowLevel::Impl
