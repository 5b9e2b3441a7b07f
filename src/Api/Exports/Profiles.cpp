#include "Api/Exports/Conversions.h"

using namespace Halmora;
using namespace Halmora::API;

kel_byte_array kel_rp_get_masterkey(void)
{
    return answer([] { return facade().rpGetMasterkey(); });
}

kel_wstring kel_rp_get_useremail(void)
{
    return answer([] { return facade().rpGetUseremail(); });
}

kel_wstring kel_rp_get_username(void)
{
    return answer([] { return facade().rpGetUsername(); });
}

kel_wstring kel_rp_get_userfirstname(void)
{
    return answer([] { return facade().rpGetUserFirstname(); });
}

kel_wstring kel_rp_get_userlastname(void)
{
    return answer([] { return facade().rpGetUserLastname(); });
}

kel_byte_array kel_rp_get_additionaldata(kel_wstring key)
{
    return answer([&] { return facade().rpGetAdditionaldata(makeWString(key)); });
}

void kel_rp_set_additionaldata(kel_wstring key, kel_byte_array value)
{
    perform([&] { facade().rpSetAdditionaldata(makeWString(key), makeBytes(value)); });
}

void kel_rp_delete_additionaldata(kel_wstring key)
{
    perform([&] { facade().rpDeleteAdditionaldata(makeWString(key)); });
}

void kel_rp_save(void)
{
    perform([] { facade().rpSave(); });
}

void kel_rp_refresh(void)
{
    perform([] { facade().rpRefresh(); });
}

void kel_lp_init(kel_wstring profileDir)
{
    perform([&] { facade().lpInit(makeWString(profileDir)); });
}

kel_byte_array kel_lp_get_additionaldata(kel_wstring key)
{
    return answer([&] { return facade().lpGetAdditionaldata(makeWString(key)); });
}

void kel_lp_set_additionaldata(kel_wstring key, kel_byte_array value)
{
    perform([&] { facade().lpSetAdditionaldata(makeWString(key), makeBytes(value)); });
}

void kel_lp_delete_additionaldata(kel_wstring key)
{
    perform([&] { facade().lpDeleteAdditionaldata(makeWString(key)); });
}

void kel_lp_save(void)
{
    perform([] { facade().lpSave(); });
}
