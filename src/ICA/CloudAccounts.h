#pragma once

#include "Util/ASN1/Record.h"
#include "Util/Uri.h"

#include <string>
#include <utility>
#include <vector>

namespace Halmora::ICA {

/// Per storage cloud: its root Uri, and the name of a user's account there.
using CloudAccounts = std::vector<std::pair<Uri, std::wstring>>;

/// Each record that holds accounts has its own identifiers for the list and for an item.
template <class ItemIdentifier>
void encodeCloudAccounts(BufferedTransformation& target, Tag listTag, ItemIdentifier itemIdentifier,
                         const CloudAccounts& accounts)
{
    ASN1::encodeRecord(target, listTag, [&](BufferedTransformation& list) {
        for (const auto& [cloud, userName] : accounts)
            ASN1::encodeRecord(list, itemIdentifier, cloud, userName);
    });
}

/// `rest` are further fields for reading each item.
template <class ItemIdentifier, class... Rest>
CloudAccounts decodeCloudAccounts(BufferedTransformation& source, Tag listTag, ItemIdentifier itemIdentifier,
                                  Rest... rest)
{
    CloudAccounts accounts;
    ASN1::decodeRecord(source, listTag, ASN1::untilEnd([&](BufferedTransformation& list) {
                           auto& [cloud, userName] = accounts.emplace_back();
                           ASN1::decodeRecord(list, itemIdentifier, cloud, userName, rest...);
                       }));
    return accounts;
}

} // namespace Halmora::ICA
