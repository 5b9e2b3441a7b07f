#include "Api/GlobalUserObjects.h"
#include "Facade/RoamingProfileTransactions.h"
#include "Util/Logging.h"

namespace Halmora::API {

SecByteBlock GlobalUserObjects::rpGetMasterkey()
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, SecByteBlock(),
                 [](const Session& session) { return session.profileOwner().readLock()->storage.masterKey; });
}

std::wstring GlobalUserObjects::rpGetUsername()
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, std::wstring(),
                 [](const Session& session) { return session.profileOwner().readLock()->getUserName(); });
}

std::wstring GlobalUserObjects::rpGetUserFirstname()
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, std::wstring(),
                 [](const Session& session) { return session.profileOwner().readLock()->getFirstName(); });
}

std::wstring GlobalUserObjects::rpGetUserLastname()
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, std::wstring(),
                 [](const Session& session) { return session.profileOwner().readLock()->getLastName(); });
}

std::wstring GlobalUserObjects::rpGetUseremail()
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, std::wstring(),
                 [](const Session& session) { return session.profileOwner().readLock()->getEmail(); });
}

SecByteBlock GlobalUserObjects::rpGetAdditionaldata(const std::wstring& key)
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, SecByteBlock(), [&](const Session& session) {
        return session.profileOwner().readLock()->getAdditionalData(key);
    });
}

void GlobalUserObjects::rpSetAdditionaldata(const std::wstring& key, const SecByteBlock& value)
{
    frame({SharedLock, NeedsUser, AfterDisposalToo},
          [&](const Session& session) { session.profileOwner().writeLock()->setAdditionalData(key, value); });
}

void GlobalUserObjects::rpDeleteAdditionaldata(const std::wstring& key)
{
    frame({SharedLock, NeedsUser, AfterDisposalToo},
          [&](const Session& session) { session.profileOwner().writeLock()->deleteAdditionalData(key); });
}

void GlobalUserObjects::rpSave()
{
    frame({ExclusiveLock, NeedsUser, AfterDisposalToo}, [](const Session& session) {
        if (const HalmoraErrorCode failure = session.rpTransactions->saveLocal())
            throw HALMORA_ERROR_FROM(failure);
    });
}

void GlobalUserObjects::rpRefresh()
{
    frame({SharedLock, NeedsLocalProfile}, [&](const Session& session) {
        Facade::RoamingProfileTransactions& transactions = *session.rpTransactions;
        if (const HalmoraErrorCode code = transactions.downloadAndMerge(); code != HEC_NoError)
            HALMORA_LOG(Error, HALMORA_ERROR_FROM(code));
        const HalmoraErrorCode saved = transactions.saveLocal();
        transactions.messageSendTransaction(*session.getMessageService(), facadeCanSyncProvider);
        if (saved != HEC_NoError)
            throw HALMORA_ERROR_FROM(saved);
    });
}

} // namespace Halmora::API
