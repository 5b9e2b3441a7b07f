#include "LowLevel/Service/KelvaraMessageService.h"

#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/JsonBodies.h"
#include "LowLevel/Service/MessageListing.h"
#include "Util/Logging.h"
#include "Util/StringHelper.h"

#include <algorithm>
#include <iterator>

namespace Halmora::LowLevel::Impl {

using StringHelper::toUtf8;

KelvaraMessageService::KelvaraMessageService(const SecByteBlock& certificatePem,
                                             const SecByteBlock& privateKeyPem,
                                             std::shared_ptr<VersionSentinel> sentinel)
    : AccountClient(std::move(sentinel)), clientCert(readClientCert(certificatePem, privateKeyPem))
{}

HalmoraErrorCode KelvaraMessageService::sendMessage(const std::wstring& sender, const std::wstring& recipient,
                                                    const SecByteBlock& data)
{
    return send("v1/sendmessage", sender, recipient, data);
}

HalmoraErrorCode KelvaraMessageService::sendInvite(const std::wstring& sender, const std::wstring& recipient,
                                                   const SecByteBlock& data)
{
    return send("v1/sendinvite", sender, recipient, data);
}

HalmoraErrorCode KelvaraMessageService::sendRequest(const std::wstring& sender, const std::wstring& recipient,
                                                    const SecByteBlock& data)
{
    return send("v1/sendrequest", sender, recipient, data);
}

HalmoraErrorCode KelvaraMessageService::sendOk(const std::wstring& sender, const std::wstring& recipient,
                                               const SecByteBlock& data)
{
    return send("v1/sendok", sender, recipient, data);
}

HalmoraErrorCode KelvaraMessageService::replyToInvite(std::uint64_t messageId, const std::wstring& sender,
                                                      const std::wstring& recipient, const SecByteBlock& data)
{
    return send("v1/replytoinvite?messageid=" + std::to_string(messageId), sender, recipient, data);
}

HalmoraErrorCode KelvaraMessageService::replyToRequest(std::uint64_t messageId, const std::wstring& sender,
                                                       const std::wstring& recipient,
                                                       const SecByteBlock& data)
{
    return send("v1/replytorequest?messageid=" + std::to_string(messageId), sender, recipient, data);
}

HalmoraErrorCode KelvaraMessageService::setRead(std::uint64_t messageId)
{
    const std::string url = makeRegistrationUrl("v1/setread?messageid=" + std::to_string(messageId));
    const Connection connection = createConnection(clientCert);
    return call(makePostDataRequest(connection, url), {{"Forbidden", HEC_LowLevelUserCertificateInvalid}});
}

HalmoraErrorCode KelvaraMessageService::getMessages(std::deque<ServiceMessage>& messages)
{
    return list("v1/getmessages", messages);
}

HalmoraErrorCode KelvaraMessageService::getAllMessages(std::deque<ServiceMessage>& messages)
{
    return list("v1/getallmessages", messages);
}

HalmoraErrorCode KelvaraMessageService::send(const std::string& path, const std::wstring& sender,
                                             const std::wstring& recipient, const SecByteBlock& data) const
{
    const Json::Value body =
        writeServiceMessage({.recipient = toUtf8(recipient), .sender = toUtf8(sender), .data = toHex(data)});
    const Connection connection = createConnection(clientCert);
    return call(makePostJsonRequest(connection, makeRegistrationUrl(path), body),
                {{"Forbidden", HEC_LowLevelUserCertificateInvalid},
                 {"UserInWrongState", HEC_LowLevelUserNotValidated},
                 {"EmailNotValid", HEC_LowLevelInvalidEmailAddress}});
}

HalmoraErrorCode KelvaraMessageService::list(const std::string& path,
                                             std::deque<ServiceMessage>& messages) const
{
    const Connection connection = createConnection(clientCert);
    const auto response = std::make_shared<CurlMessageListResponse>(connection);
    if (const HalmoraErrorCode error = call(makeGetRequest(connection, makeRegistrationUrl(path)),
                                            {{"Forbidden", HEC_LowLevelUserCertificateInvalid}}, response))
        return error;

    MessageListReader& reader = response->reader();
    if (!reader.isWhole()) {
        HALMORA_LOG(Normal, "No valid JSON response found");
        return HEC_LowLevelUnknownError;
    }
    std::ranges::move(reader.takeMessages(), std::back_inserter(messages));
    return HEC_NoError;
}

} // namespace Halmora::LowLevel::Impl
