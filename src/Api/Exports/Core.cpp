#include "Api/Exports/Conversions.h"
#include "LowLevel/ILowLevelFileSystem.h"

using namespace Halmora;
using namespace Halmora::API;

kel_wstring kel_test(kel_wstring text)
{
    return answer([&] { return makeWString(text) + makeWString(text); });
}

int32_t kel_core_init(kel_wstring profileDir, int32_t verboseLog, kel_wstring registrationHost,
                      kel_wstring storageHost, kel_byte_array rootCaPem, kel_byte_array userCaPem,
                      kel_byte_array serverCaPem)
{
    return answer(
        [&] {
            return facade().coreInit(makeWString(profileDir), productUriScheme, productUriScheme,
                                     verboseLog != 0, makeWString(registrationHost), makeWString(storageHost),
                                     makeBytes(rootCaPem), makeBytes(userCaPem), makeBytes(serverCaPem));
        },
        CoreState::InitFailed);
}

int32_t kel_core_dispose(void)
{
    return answer([] { return facade().coreDispose(); }, CoreState::Disposed);
}

void kel_send_error_details(kel_wstring text)
{
    perform([&] { facade().sendErrorDetails(makeWString(text)); });
}

int32_t kel_get_version_status(void)
{
    return answer([] { return facade().getVersionStatus(); });
}

kel_wstring kel_get_version_uniqueid(void)
{
    return answer([] { return facade().getVersionUniqueId(); });
}
