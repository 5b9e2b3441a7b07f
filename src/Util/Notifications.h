#pragma once

#include "Util/NotificationTypes.h"
#include "Util/Uri.h"

#include <boost/signals2/signal.hpp>

#include <string>

// The process-wide notifications. Any thread may connect and emit; the slots run on the emitting thread, in
// the order of their connection.

namespace Halmora {

/// `relativePath` is below the mount, `progress` runs from 0 to 1, and `uriText` names the Caskel.
/// `finished` marks the last report of a transfer.
using SyncActionSignal = boost::signals2::signal<void(
    const std::wstring& label, FileType fileType, SyncActionType action, const std::wstring& relativePath,
    float progress, const std::wstring& uriText, bool finished, bool failed)>;
using ChangedItemSignal = boost::signals2::signal<void(ChangedItemType type, const std::wstring& text)>;
using CaskelStateSignal = boost::signals2::signal<void(const Uri& group, CaskelLocalState state)>;
using VersionStatusSignal = boost::signals2::signal<void(VersionStatus status)>;
using GroupBrokenSignal = boost::signals2::signal<void(const Uri& group)>;

extern SyncActionSignal syncActionSignal;
extern ChangedItemSignal changedItemSignal;
extern CaskelStateSignal caskelStateSignal;
/// Announces `VS_Outdated` and `VS_Unsupported`, each time the service says so.
extern VersionStatusSignal versionStatusSignal;
/// A Caskel's stored data is corrupt. This one stays inside the core.
extern GroupBrokenSignal groupBrokenSignal;

} // namespace Halmora
