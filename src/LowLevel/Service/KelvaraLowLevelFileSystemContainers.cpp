#include "LowLevel/Service/ChangeListing.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/JsonBodies.h"
#include "LowLevel/Service/KelvaraLowLevelFileSystem.h"
#include "Util/Logging.h"

#include <algorithm>
#include <iterator>

namespace Halmora::LowLevel::Impl {

namespace {

using StringHelper::toUtf8;
using StringHelper::toWide;
using Members = std::vector<FilePermissionPair>;

Members readMembers(const Json::Value& json)
{
    return readArray(json, [](const Json::Value& element) {
        const permissionRecord record = readPermission(element);
        return FilePermissionPair{toWide(record.email), FilePermissionType{record.permission}};
    });
}

/// The form in which the store compares account names.
std::wstring accountOf(const FilePermissionPair& member)
{
    return StringHelper::toLowerTrimmed(member.email);
}

/// What has to be set to turn one list into the other: the grants first, then the removals. The store refuses
/// every change of the owner's own account, and a group whose record named it in other letters would have
/// every later change fail.
Members differences(const Members& current, const Members& wanted)
{
    const auto isOwner = [&](const std::wstring& account) {
        return std::ranges::any_of(current, [&](const FilePermissionPair& member) {
            return member.permission == FPT_Owner && accountOf(member) == account;
        });
    };

    Members changes;
    for (const FilePermissionPair& member : wanted) {
        const std::wstring account = accountOf(member);
        const auto found = std::ranges::find(current, account, accountOf);
        if (!isOwner(account) && (found == current.end() || found->permission != member.permission))
            changes.push_back(member);
    }
    for (const FilePermissionPair& member : current) {
        const std::wstring account = accountOf(member);
        const bool stays = std::ranges::count(wanted, account, accountOf) > 0;
        if (!stays && member.permission != FPT_None && !isOwner(account))
            changes.push_back({member.email, FPT_None});
    }
    return changes;
}

/// Some sixteen thousand members.
constexpr JsonBound memberListReply{std::size_t{1} << 20, std::size_t{1} << 16};

} // namespace

// Uris come from other members, and escaping leaves dots alone: "v1/deletefile/../deleteshare" is another
// call.
bool KelvaraLowLevelFileSystem::isPlainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L"..";
}

bool KelvaraLowLevelFileSystem::canReach(const Uri& container) const
{
    return clientCert() && container.scheme == productUriScheme && container.authority.empty() &&
           isPlainName(container.path);
}

std::optional<Uri> KelvaraLowLevelFileSystem::createShareContainer(const Uri& root, HalmoraErrorCode& error)
{
    error = HEC_LowLevelUnknownError;
    if (!clientCert() || root.scheme != productUriScheme || !root.path.empty())
        return std::nullopt;

    count(&LLFSPerfStat::sharesCreated);
    const Connection connection = startRequest();
    const auto response = makeJsonResponse(connection, smallJsonReply);
    error = call(makePostDataRequest(connection, makeStorageUrl("v1/createshare")),
                 accountErrors({{"ContainerQuotaReached", HEC_CloudSharedContainerNumberLimitReached}}),
                 response);
    if (error != HEC_NoError)
        return std::nullopt;

    auto container = readReply(*response, [&](const Json::Value& json) {
        return Uri(root.scheme, root.authority, toWide(readShareName(json)), L"");
    });
    if (!container)
        error = HEC_LowLevelUnknownError;
    return container;
}

HalmoraErrorCode KelvaraLowLevelFileSystem::deleteShareContainer(const Uri& container)
{
    if (!canReach(container))
        return HEC_LowLevelUnknownError;

    const std::string url = makeStorageUrl("v1/deleteshare/" + escape(container.path));
    const Connection connection = startRequest();
    return call(makePostDataRequest(connection, url), containerErrors());
}

HalmoraErrorCode KelvaraLowLevelFileSystem::getChanges(const Uri& container, std::wstring& changeStamp,
                                                       std::vector<ChangeHint>& changes)
{
    if (!canReach(container))
        return HEC_LowLevelUnknownError;
    if (changeStamp.empty())
        changeStamp = L"0";

    const std::string url =
        makeStorageUrl("v1/getchanges/" + escape(container.path) + "?lastchangestamp=" + escape(changeStamp));
    count(&LLFSPerfStat::changeQueries);
    const Connection connection = startRequest();
    const auto response = std::make_shared<CurlChangeListResponse>(connection, container.path);
    const HalmoraErrorCode error = call(makeGetRequest(connection, url), containerErrors(), response);
    ChangeListReader& reader = response->reader();
    if (reader.hasTooManyHints())
        HALMORA_LOG(Warning, "The list of changes names more objects than the client keeps at once");
    if (error != HEC_NoError)
        return error;

    std::optional<ChangeList> list;
    try {
        if (reader.isWhole())
            list = reader.takeList();
        else
            HALMORA_LOG(Normal, "No valid JSON response found");
    } catch (const JsonConversionError& error) {
        HALMORA_LOG(Normal, "No valid JSON response found: ", error.what());
    }
    if (!list)
        return HEC_LowLevelUnknownError;
    if (list->accountInfo)
        updateUsage(*list->accountInfo);
    std::vector<ChangeHint> received = reader.takeHints();
    if (changes.empty())
        changes = std::move(received);
    else
        changes.insert(changes.end(), std::make_move_iterator(received.begin()),
                       std::make_move_iterator(received.end()));
    changeStamp = std::to_wstring(list->lastChangestamp);
    return HEC_NoError;
}

HalmoraErrorCode KelvaraLowLevelFileSystem::getPermissions(const Uri& container, Members& members)
{
    if (!canReach(container))
        return HEC_LowLevelUnknownError;

    const std::string url = makeStorageUrl("v1/getpermissions/" + escape(container.path));
    const Connection connection = startRequest();
    const auto response = makeJsonResponse(connection, memberListReply);
    if (const HalmoraErrorCode error = call(makeGetRequest(connection, url), containerErrors(), response))
        return error;

    const auto received = readReply(*response, readMembers);
    if (!received)
        return HEC_LowLevelUnknownError;
    members.insert(members.end(), received->begin(), received->end());
    return HEC_NoError;
}

HalmoraErrorCode KelvaraLowLevelFileSystem::setShareContainerPermission(const Uri& container,
                                                                        const FilePermissionPair& member)
{
    if (!canReach(container))
        return HEC_LowLevelUnknownError;

    const std::string url = makeStorageUrl("v1/setpermission/" + escape(container.path));
    const Connection connection = startRequest();
    const auto request =
        makePostJsonRequest(connection, url, writePermission({toUtf8(member.email), member.permission}));
    const Outcome outcome =
        performNormalOperationWithRetry(request, makeJsonResponse(connection, smallJsonReply));
    if (outcome.serviceError == "BadInput")
        HALMORA_LOG(Normal, "Tried to change owner or own permission");
    return outcome.toCode(containerErrors({{"PermissionModified", HEC_CloudPermissionConflict}}));
}

HalmoraErrorCode KelvaraLowLevelFileSystem::setShareContainerPermission(const Uri& container,
                                                                        const Members& wanted)
{
    Members current;
    if (const HalmoraErrorCode error = getPermissions(container, current))
        return error;

    HalmoraErrorCode firstError = HEC_NoError;
    for (const FilePermissionPair& member : differences(current, wanted)) {
        const HalmoraErrorCode error = setShareContainerPermission(container, member);
        if (error == HEC_NoError)
            continue;
        HALMORA_LOG(Normal, "Error while setting cloud permissions (more errors may follow): ",
                    HALMORA_ERROR_FROM(error)
                        .addParameter("ShareContainer", container)
                        .addParameter("User", member.email)
                        .addParameter("Permission", member.permission));
        if (firstError == HEC_NoError)
            firstError = error;
    }
    return firstError;
}

} // namespace Halmora::LowLevel::Impl
