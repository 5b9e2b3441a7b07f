/*
 * Holds the single definition of each process-wide signal, so whoever emits and whoever connects
 * use the same object.
 */
#include "Util/Notifications.h"

#include "Util/Lifetime.h"

namespace Halmora {

HALMORA_DESTROYED_LAST SyncActionSignal syncActionSignal;
HALMORA_DESTROYED_LAST ChangedItemSignal changedItemSignal;
HALMORA_DESTROYED_LAST CaskelStateSignal caskelStateSignal;
HALMORA_DESTROYED_LAST VersionStatusSignal versionStatusSignal;
HALMORA_DESTROYED_LAST GroupBrokenSignal groupBrokenSignal;

} // namespace Halmora
