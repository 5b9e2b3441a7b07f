#include "Facade/AdminDomainKeyRing.h"

namespace Halmora::Facade {

std::unique_ptr<AuthData> AdminDomainKeyRing::getAuthData(const Uri& cloud) const
{
    const auto found = find(cloud.toString());
    return found == end() ? nullptr : found->second.value->clone();
}

void AdminDomainKeyRing::addAuthData(const Uri& cloud, std::unique_ptr<AuthData> authData)
{
    insert(cloud.toString(), std::move(authData));
}

bool AdminDomainKeyRing::mayAddAuthData(const Uri& cloud) const
{
    return mayInsert(cloud.toString());
}

ICA::CloudAccounts AdminDomainKeyRing::listDomains() const
{
    ICA::CloudAccounts domains;
    for (const auto& [cloud, record] : withTombstones())
        domains.emplace_back(Uri(cloud), record.value->user);
    return domains;
}

} // namespace Halmora::Facade
