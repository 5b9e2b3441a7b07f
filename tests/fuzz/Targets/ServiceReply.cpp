// The input is four lines (the name of a call, a status, an ETag and a warning) and a body. Every JSON reader
// gets the body. When the call is known, its client also gets the whole reply over TLS, which is much slower.

#include "LowLevel/Service/ChangeListing.h"
#include "LowLevel/Service/JsonBodies.h"
#include "LowLevel/Service/KelvaraMessageService.h"
#include "LowLevel/Service/KelvaraRegistrationService.h"
#include "LowLevel/Service/KelvaraRoamingProfileProvider.h"
#include "LowLevel/Service/MessageListing.h"
#include "fuzz/Target.h"
#include "support/LowLevel/StoreCalls.h"
#include "support/LowLevel/TestService.h"

#include <charconv>
#include <map>

namespace Halmora::Fuzz {
namespace {

using namespace LowLevel;
using namespace LowLevel::Impl;

// Returns the text up to the next line break and removes both from `text`: "200\nabc" gives "200"
// and leaves "abc". Without a line break the rest is the line.
std::string takeLine(std::string_view& text)
{
    const std::string line(text.substr(0, text.find('\n')));
    // The line break counts as one more character, but the last line may lack it. For "200" alone
    // that would be 4 of 3 characters, and removing more than there is would be undefined.
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    return line;
}

/// Any but an interim one, after which the client would wait for more.
int statusFrom(const std::string& line)
{
    constexpr int lastStatus = 599;
    int status = HttpOk;
    // A line without a number, or with one that is too large for an `int`, leaves `status` as it
    // was. So "abc" gives 200, "404x" gives 404, "100" is raised to 200 and "700" is lowered to
    // 599.
    std::from_chars(line.data(), line.data() + line.size(), status);
    return std::clamp<int>(status, HttpOk, lastStatus);
}

void readAsJson(std::string_view body)
{
    // The response belongs to no connection; it just collects the body.
    CurlJsonDataResponse response{std::weak_ptr<CurlConnection>()};
    response.writeBody(body);
    const std::optional<Json::Value> json = response.getJson();
    if (!json)
        return;

    // Each reader gets the same value, though it fits one of them at best. The lambdas read lists
    // of entries, and the last one also decodes the data of each message.
    const std::function<void(const Json::Value&)> readers[] = {
        readErrorBody,
        readChallenge,
        readUploadResult,
        readAccountInfo,
        readChangeList,
        readShareName,
        [](const Json::Value& list) { readArray(list, readPermission); },
        [](const Json::Value& list) {
            for (const ServiceMessageBody& message : readArray(list, readServiceMessage))
                fromHex(message.data);
        }};
    for (const auto& read : readers) {
        // The `try` is inside the loop so that a refusal by one reader doesn't keep the value from
        // the next. Another type of exception is let through and ends the run.
        try {
            read(*json);
        } catch (const JsonConversionError&) {
        }
    }
}

/// A list of messages is read as it arrives, in pieces of any size.
void readAsMessageList(std::string_view body)
{
    const auto readIn = [&](std::size_t piece) {
        MessageListReader reader;
        std::size_t offset = 0;
        // The reader may stop early by returning false. `substr` shortens the last piece to what
        // is left.
        while (offset < body.size() && reader.read(body.substr(offset, piece)))
            offset += piece;
        // The messages are compared even if the list breaks off, so those ahead of the break must
        // not depend on the pieces either.
        std::vector<std::pair<std::uint64_t, HalmoraErrorCode>> listed;
        for (const ServiceMessage& message : reader.takeMessages())
            listed.emplace_back(message.messageId, message.refusal);
        return std::pair(reader.isWhole(), listed);
    };
    // One character at a time against everything at once. The 1 that is added keeps the size of a
    // piece above zero for an empty body.
    require(readIn(1) == readIn(body.size() + 1), "a list reads the same in pieces");
}

using ReadChanges = std::optional<std::pair<std::vector<std::wstring>, std::int64_t>>;

/// The hints and the stamp of a whole change list; nothing when it can't be read.
ReadChanges changesIn(ChangeListReader& reader)
{
    try {
        // A list that breaks off and one with a value of the wrong type both count as unreadable,
        // so the callers compare one outcome for the two.
        if (!reader.isWhole())
            return std::nullopt;
        const std::int64_t stamp = reader.takeList().lastChangestamp;
        std::vector<std::wstring> hints;
        for (const ChangeHint& hint : reader.takeHints())
            hints.push_back(hint.uri.toString() + L" " + hint.etag);
        return std::pair(hints, stamp);
    } catch (const JsonConversionError&) {
        return std::nullopt;
    }
}

/// The share that a change list is asked about.
constexpr wchar_t askedShare[] = L"share";

/// A change list is read as it arrives, in pieces of any size, and where its values are within the bound of
/// one changed file it reads as the whole text does: one hint for each object of the share.
void readAsChangeList(std::string_view body)
{
    const auto readIn = [&](std::size_t piece) {
        ChangeListReader reader(askedShare);
        for (std::size_t offset = 0; offset < body.size() && reader.read(body.substr(offset, piece));)
            offset += piece;
        return changesIn(reader);
    };
    const ReadChanges streamed = readIn(1);
    require(streamed == readIn(body.size() + 1), "a change list reads the same in pieces");

    // The bound is for a single changed file, but it is tested against the whole body. That is
    // stricter than needed, and it makes sure that no file in the body can exceed it, which the
    // plain JSON reader wouldn't notice.
    if (body.size() >= changedFileBound.bytes || valuesIn(body) >= changedFileBound.values)
        return;
    // Stays empty if the text can't be parsed or converted, and then the streamed reading must
    // have given nothing as well.
    ReadChanges whole;
    try {
        if (const std::optional<Json::Value> json = parseJson(body)) {
            const ChangeList list = readChangeList(*json);
            // Sorted by URI, with one entry for each object. The lists are compared in order, so
            // the streamed hints must come in this order too.
            std::map<Uri, std::wstring> etags;
            for (const ChangedFile& file : list.changedFiles) {
                // A file whose share is given as "unknown" counts as one of the share that was
                // asked about.
                const bool isOfTheShare =
                    file.shareName == StringHelper::toUtf8(askedShare) || file.shareName == "unknown";
                if (!isOfTheShare || file.fileName.empty())
                    continue;
                const Uri uri(productUriScheme, L"", askedShare, StringHelper::toWide(file.fileName));
                const std::wstring etag = StringHelper::toWide(file.etag);
                // Different ETags for one object leave no telling which is current. "e1" and then
                // "e2" end as the unknown marker, and another "e1" doesn't change that; "e1" twice
                // stays "e1".
                if (const auto [kept, isNew] = etags.emplace(uri, etag); !isNew && kept->second != etag)
                    kept->second = unknownMarker;
            }
            std::vector<std::wstring> hints;
            for (const auto& [uri, etag] : etags)
                hints.push_back(uri.toString() + L" " + etag);
            whole = std::pair(hints, list.lastChangestamp);
        }
    } catch (const std::exception&) {
    }
    require(streamed == whole, "a change list reads as its whole text does");
}

/// Text from a reply goes into the profile or the local log.
void requireWritable(const std::wstring& text)
{
    // The encoded text is dropped. Text that can't be encoded shows itself by an exception here.
    ASN1::toDer(text);
}

// Inputs run through the readers directly and then, for a known call, through a client whose
// service answers with the reply from the input. Service and clients live as long as the target,
// so `run` first clears what the last input left behind.
class ServiceReplyTarget final : public Target {
public:
    // The input is lines of text and a body, not ASN.1.
    bool takesBer() const override { return false; }

    std::vector<std::string> seeds() const override
    {
        // An empty line is a header without a value. "download\n304\ne\n\n" has the ETag "e", no
        // warning and an empty body.
        return {
            "upload\n200\n\n\n"
            R"({"ETag":"e","Version":2})",
            "upload\n400\n\n\n"
            R"({"ErrorCode":"EtagError","StorageErrorCode":1,"SQLErrorCode":0})",
            "download\n200\ne\n300 outdated\ncontent",
            "download\n304\ne\n\n",
            "createshare\n200\n\n\n\"share\"",
            "changes\n200\n\n\n"
            R"({"AccountInfo":{"ActualBytes":1,"MaxBytes":2,"ActualShares":3,"MaxShares":4},"LastChangestamp":5,)"
            R"("ChangedFiles":[{"ShareName":"share","FileName":"\u00e4","ETag":"e","Version":6}]})",
            "permissions\n200\n\n\n"
            R"([{"Email":"a@b","Permission":2}])",
            "messages\n200\n\n\n"
            R"([{"MessageId":1,"Recipient":"a@b","Sender":"c@d","Data":"FF3D00"}])",
            "certificate\n200\n\n\n"
            R"({"ClientSalt":"0102","ServerNonce":"0304"})",
            "profile\n200\ne\n\nblob",
            "profile\n400\n\n\n"
            R"({"ErrorCode":"ClientUnsupported"})",
            "profileupload\n200\ne\n\n"};
    }

    void run(std::string_view input) override
    {
        // `takeLine` shortens `input`, so the order of these statements is the format of the
        // input. What is left at the end is the body.
        const auto call = calls.find(takeLine(input));
        Loopback::Reply reply{.status = statusFrom(takeLine(input))};
        reply.headers["ETag"] = takeLine(input);
        reply.headers["Warning"] = takeLine(input);
        reply.body = input;

        // These come before the test of the name, so that an input with an unknown call is still
        // of use.
        readAsJson(input);
        readAsMessageList(input);
        readAsChangeList(input);
        if (call == calls.end())
            return;
        service.clearFaults();
        service.takeWaits();
        // Each request gets the reply from the input, retries included. As the request takes no
        // effect, the state of the service stays the same from one input to the next. The reply is
        // captured by copy because the fault stays in place after this function returns.
        service.failWhen([](const Loopback::Request&) { return true; },
                         {.takesEffect = false, .change = [reply](Loopback::Reply& sent) { sent = reply; }},
                         service.always);
        (this->*call->second)();
    }

private:
    // Failures of the service are codes, so none of these may throw.

    void upload() { requireWritable(Testing::uploadTo(*store, object, "content").etag); }
    void download() { requireWritable(Testing::downloadFrom(*store, object).etag); }
    // The outcome isn't looked at: any code will do, as long as nothing is thrown.
    void setPermissions() { store->setShareContainerPermission(share, {{L"a@b", FPT_Editor}}); }

    void createShare()
    {
        HalmoraErrorCode error = HEC_NoError;
        const std::optional<Uri> created = store->createShareContainer(store->getRootUri(), error);
        // Checked in both directions: no URI without a code to explain it, and no code next to a
        // URI.
        require(created.has_value() == (error == HEC_NoError), "a failure has a code");
        if (created)
            requireWritable(created->toString());
    }

    void getChanges()
    {
        std::wstring stamp;
        std::vector<ChangeHint> changes;
        // The stamp tells from where to list changes next. After a failure it has to be "0", so
        // that the next query starts from the beginning, and no hints from half a list may remain.
        if (store->getChanges(share, stamp, changes) != HEC_NoError)
            require(changes.empty() && stamp == L"0", "a failed query skips no change");
        for (const auto& [uri, etag] : changes)
            requireWritable(uri.toString() + etag);
    }

    void getMessages()
    {
        std::deque<ServiceMessage> messages;
        // Neither the code nor the messages are looked at; a reply of any form just has to be
        // survived.
        KelvaraMessageService(certificate, key, service.sentinel).getMessages(messages);
    }

    void requestCertificate()
    {
        SecByteBlock pem;
        KelvaraRegistrationService(service.sentinel).requestCertificate(L"a@b", L"password", pem);
    }

    void downloadProfile()
    {
        std::wstring etag = L"known";
        SecByteBlock blob;
        // A code other than zero is a failure. The ETag has to stay "known" then, as a new one
        // would claim a version of the profile that never arrived.
        if (KelvaraRoamingProfileProvider(service.sentinel)
                .downloadRoamingProfile(certificate, key, etag, blob))
            require(etag == L"known", "a failed call leaves the ETag");
        requireWritable(etag);
    }

    void uploadProfile()
    {
        std::wstring etag = L"known";
        // A failure must leave the ETag as above. After a success it must not be empty, or the
        // next upload couldn't name the version that it replaces.
        if (KelvaraRoamingProfileProvider(service.sentinel)
                .uploadRoamingProfile(certificate, key, etag, toBytes("blob")))
            require(etag == L"known", "a failed call leaves the ETag");
        else
            require(!etag.empty(), "a stored profile has an ETag");
        requireWritable(etag);
    }

    // The names are the first lines of the seeds. With a name that isn't here, an input gets no
    // further than the readers in `run`.
    const std::map<std::string, void (ServiceReplyTarget::*)()> calls = {
        {"upload", &ServiceReplyTarget::upload},
        {"download", &ServiceReplyTarget::download},
        {"permissions", &ServiceReplyTarget::setPermissions},
        {"createshare", &ServiceReplyTarget::createShare},
        {"changes", &ServiceReplyTarget::getChanges},
        {"messages", &ServiceReplyTarget::getMessages},
        {"certificate", &ServiceReplyTarget::requestCertificate},
        {"profile", &ServiceReplyTarget::downloadProfile},
        {"profileupload", &ServiceReplyTarget::uploadProfile}};

    // Has to be declared ahead of the members below, which are initialised from it in this order:
    // first the user, then the certificate and key, and the store.
    Testing::TestService service;
    const Loopback::Credentials user = service.addUser("alice@example.com");
    const SecByteBlock certificate = toBytes(user.certificatePem);
    const SecByteBlock key = toBytes(user.privateKeyPem);
    const std::shared_ptr<ILowLevelFileSystem> store = service.storeFor(user);
    const Uri share{L"kelvara:///share/"};
    const Uri object{L"kelvara:///share/object"};
};

} // namespace

std::unique_ptr<Target> makeServiceReplyTarget()
{
    return std::make_unique<ServiceReplyTarget>();
}

} // namespace Halmora::Fuzz
