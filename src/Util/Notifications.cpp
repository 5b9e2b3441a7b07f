#include "Util/Notifications.h"

namespace Halmora {

SyncActionSignal syncActionSignal;
ChangedItemSignal changedItemSignal;
CaskelStateSignal caskelStateSignal;
VersionStatusSignal versionStatusSignal;
GroupBrokenSignal groupBrokenSignal;

} // namespace Halmora
