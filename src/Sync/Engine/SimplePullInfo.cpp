#include "Sync/Engine/SimplePullInfo.h"

#include "Sync/Engine/Listing.h"
#include "Util/Logging.h"

namespace Halmora::Simple {

using HighLevel::DirectoryKeyLockBox;
using HighLevel::SerializableMemento;
using LowLevel::ChangeHint;

SimplePullInfo::SimplePullInfo(std::shared_ptr<HighLevel::ILocalLog> localLog,
                               std::unique_ptr<DirectoryKeyLockBox> root)
    : localLog(std::move(localLog)), rootUri(root->getUri())
{
    directories[rootUri] = std::move(root);
}

void SimplePullInfo::addUris(const std::vector<ChangeHint>& hints)
{
    std::vector<Uri> uris;
    uris.reserve(hints.size());
    for (const ChangeHint& hint : hints)
        uris.push_back(hint.uri);

    const std::map<Uri, SerializableMemento> mementos = localLog->loadSerializables(uris);
    for (const ChangeHint& hint : hints) {
        const auto found = mementos.find(hint.uri);
        addUri(hint, found == mementos.end() ? nullptr : &found->second);
    }
}

void SimplePullInfo::addUri(const ChangeHint& hint, const SerializableMemento* memento)
{
    if (hint.uri == rootUri) {
        rootHints.push_back({L"/", hint.etag});
        return;
    }

    const bool alive = memento && memento->lastKnownEtag != deletedMarker;
    if (const DirectoryKeyLockBox* parent = alive ? getParentForUri(*memento) : nullptr)
        rootHints.push_back({parent->getPath() + parent->getChildMetadata(hint.uri).name, hint.etag});
    else
        unknownUris.insert(hint.uri);
}

std::vector<Strategy::SyncHint> SimplePullInfo::takeRootHints()
{
    directories.clear();
    return std::move(rootHints);
}

const DirectoryKeyLockBox* SimplePullInfo::getParentForUri(const SerializableMemento& memento)
{
    if (memento.parentUri == memento.ownUri) {
        HALMORA_LOG(Error,
                    HALMORA_ERROR(HEC_SyncPullInfoParentUriEqualsToUri).addParameter("Uri", memento.ownUri));
        return nullptr;
    }
    const DirectoryKeyLockBox* parent = findDirectory(memento.parentUri);
    return parent && listsSyncableChild(*parent, memento.ownUri) ? parent : nullptr;
}

const DirectoryKeyLockBox* SimplePullInfo::findDirectory(const Uri& uri)
{
    // The entry is there while its ancestors are looked for, so that a circle of parents comes to an end.
    const auto [entry, isNew] = directories.try_emplace(uri);
    if (isNew) {
        // Only the call for a list tells a missing record from a database error, which must not cost a hint.
        const std::map<Uri, SerializableMemento> mementos = localLog->loadSerializables({uri});
        if (const DirectoryKeyLockBox* parent =
                mementos.empty() ? nullptr : getParentForUri(mementos.at(uri)))
            entry->second = parent->openChildDirectoryByUri(uri);
    }
    return entry->second.get();
}

} // namespace Halmora::Simple
