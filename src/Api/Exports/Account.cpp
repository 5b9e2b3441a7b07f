#include "Api/Exports/Conversions.h"

using namespace Halmora;
using namespace Halmora::API;

int32_t kel_rp_load_with_password(kel_wstring profileDir, kel_wstring email, kel_wstring password)
{
    return answer(
        [&] {
            return facade().rpLoadWithPassword(makeWString(profileDir), makeWString(email),
                                               makeWString(password));
        },
        UserStatus::Error);
}

int32_t kel_rp_load_with_masterkey(kel_wstring profileDir, kel_byte_array masterKey)
{
    return answer([&] { return facade().rpLoadWithMasterkey(makeWString(profileDir), makeBytes(masterKey)); },
                  UserStatus::Error);
}

int32_t kel_rp_pregen_usersignkey(int32_t smallKey)
{
    const ICA::KeyType keyType = smallKey != 0 ? ICA::KeyType::RSA1024 : ICA::KeyType::RSA4096;
    return answer([&] { return facade().preGenerateUserSignKey(keyType); }, HEC_UnknownError);
}

int32_t kel_reg_register_user(kel_wstring profileDir, kel_wstring email, kel_wstring password,
                              kel_wstring firstName, kel_wstring lastName, kel_wstring invitationCode)
{
    return answer(
        [&] {
            return facade().regRegisterUser(makeWString(profileDir), makeWString(email),
                                            makeWString(password), makeWString(firstName),
                                            makeWString(lastName), makeWString(invitationCode));
        },
        UserStatus::Error);
}

int32_t kel_reg_verify_code(kel_wstring code)
{
    return answer([&] { return facade().regVerifyCode(makeWString(code)); }, UserStatus::Error);
}

int32_t kel_reg_verify_resend(void)
{
    return answer([] { return facade().regVerifyResend(); }, UserStatus::Error);
}

int32_t kel_reg_verify_check(kel_wstring password)
{
    return answer([&] { return facade().regVerifyCheck(makeWString(password), true); }, UserStatus::Error);
}

int32_t kel_reg_delete_user(kel_wstring email)
{
    return answer([&] { return facade().regDeleteUser(makeWString(email)); }, UserStatus::Error);
}

int32_t kel_rp_set_cloud_credentials(kel_wstring cloudType, int32_t credentialType, kel_wstring credentials)
{
    return answer(
        [&] {
            return facade().rpSetCloudCredentials(makeWString(cloudType), CredentialType{credentialType},
                                                  makeWString(credentials), true);
        },
        UserStatus::Error);
}

kel_cloud_array kel_get_cloud_info(void)
{
    return answer([] { return facade().getCloudInfo(); });
}

kel_perf_stat kel_get_cloud_perf_stat(int32_t reset)
{
    return answer([&] { return facade().getCloudPerfStats(reset != 0); });
}
