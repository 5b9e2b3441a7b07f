/* The smallest client, in the common part of C and C++. scripts/check-install builds it. */

#include <halmora.h>
#include <wchar.h>

int main(void)
{
    wchar_t characters[] = L"ab";
    const kel_wstring text = {2, characters};

    const kel_wstring twice = kel_test(text);
    const bool doubled = twice.length == 4 && wcscmp(twice.data, L"abab") == 0;
    kel_free_wstring(twice);

    return doubled && kel_core_dispose() == KEL_CORE_NOT_INITIALISED ? 0 : 1;
}
