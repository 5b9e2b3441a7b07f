#include "Explorer.h"
#include "FakeGui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace Halmora::Testing {
namespace {

constexpr UINT firstId = 100;
constexpr UINT lastId = 0x7FFF;

const std::string nestedMenu = R"({"showMenu": false, "menuItems": [
    {"name": "a", "title": "A", "subMenus": [{"name": "a1", "title": "A1"}, {"name": "a2", "title": "A2"}]},
    {"name": "b", "title": "B"}]})";

class ContextMenu : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initialize(handler, dropList({L"C:\\a.txt"})), S_OK); }

    HRESULT query(UINT last = lastId, UINT flags = CMF_NORMAL)
    {
        return handler->QueryContextMenu(menu.handle, 0, firstId, last, flags);
    }

    HRESULT queryAnsweredWith(const std::string& reply, UINT last = lastId)
    {
        FakeGui gui(framed(reply));
        return query(last);
    }

    Extension extension;
    ComPtr<IContextMenu> handler = extension.newHandler();
    Menu menu;
};

TEST_F(ContextMenu, PutsTheBitmapForThisWindowsOnEntriesThatAskForOurIcon)
{
    queryAnsweredWith(R"({"menuItems": [{"title": "Ours", "showIcon": true}, {"title": "None"},
        {"title": "External", "showIcon": true, "isExternalIcon": true},
        {"title": "Second", "showIcon": true, "iconIndex": 1}]})");
    EXPECT_EQ(menu.describe(), L"Ours=100* None=101 External=102 Second=103");

    const char* size = std::getenv("MENU_BITMAP_SIZE");
    ASSERT_NE(size, nullptr);
    BITMAP bitmap{};
    ASSERT_NE(GetObjectW(menu.bitmapAt(0), sizeof bitmap, &bitmap), 0);
    EXPECT_EQ(std::to_string(bitmap.bmWidth), size);
    EXPECT_EQ(std::to_string(bitmap.bmHeight), size);
}

TEST_F(ContextMenu, RefusesASelectionWithoutFiles)
{
    EXPECT_EQ(initialize(handler, nullptr), E_INVALIDARG);
    EXPECT_EQ(initialize(handler, dropList({})), E_INVALIDARG);
}

TEST_F(ContextMenu, AddsALongPathWholeToTheSelection)
{
    ASSERT_EQ(initialize(handler, dropList({L"C:\\" + std::wstring(1000, L'x')})), S_OK);

    FakeGui gui;
    query();
    EXPECT_EQ(gui.request(), R"(shellext v1 getFileMenu {"fileNames":["C:\\a.txt","C:\\)" +
                                 std::string(1000, 'x') + "\"]}\n");
}

TEST_F(ContextMenu, SendsNothingForAPathThatCannotBeSentWhole)
{
    ASSERT_EQ(queryAnsweredWith(nestedMenu), 4);
    ASSERT_EQ(initialize(handler, dropList({L"C:\\Private\\\xD800.txt"})), S_OK);

    FakeGui gui(framed(nestedMenu));
    EXPECT_EQ(invoke(handler, 0), E_FAIL);
    EXPECT_EQ(query(), 0);
    EXPECT_EQ(gui.request(), "");
}

TEST_F(ContextMenu, LeavesTheGuiAloneWhenOnlyTheDefaultEntryIsWanted)
{
    FakeGui gui(framed(nestedMenu));
    EXPECT_EQ(query(lastId, CMF_DEFAULTONLY | CMF_EXPLORE), 0);
    EXPECT_EQ(gui.request(), "");
}

TEST_F(ContextMenu, StaysEmptyWithoutAUsableReply)
{
    EXPECT_EQ(query(), 0) << "no GUI";

    const std::string longerMenu = framed(nestedMenu + "  ");
    const std::pair<const char*, std::string> answers[] = {
        {"hung up", ""},
        {"cut length", "\x01"},
        {"cut payload", longerMenu.substr(0, longerMenu.size() - 1)},
        {"empty", framed("")},
        {"too long", framed(nestedMenu + std::string(1024 * 1024, ' '))},
        {"too long to allocate", "\xFF\xFF\xFF\xFF"},
        {"too deep", framed(std::string(50'000, '['))},
        {"wrong type", framed(R"({"menuItems": [{"title": "A"}, {"showIcon": "yes"}]})")},
    };
    for (const auto& [what, answer] : answers) {
        FakeGui gui(answer);
        EXPECT_EQ(query(), 0) << what;
        EXPECT_NE(gui.request(), "") << what;
    }
    EXPECT_EQ(menu.describe(), L"");
}

TEST_F(ContextMenu, StaysEmptyWhenTheGuiAcceptsTheRequestAndFallsSilent)
{
    // Far longer than the client's time-out, so that only a client without one reaches it.
    constexpr std::chrono::minutes hung{1};
    const std::pair<const char*, std::string> answers[] = {
        {"no answer", ""},
        {"no payload", framed(nestedMenu).substr(0, 4)},
    };
    for (const auto& [what, answer] : answers) {
        const auto gui = FakeGui::thenSilent(answer);
        auto menuQuery = std::async(std::launch::async, [this] { return query(); });
        const bool ended = menuQuery.wait_for(hung) == std::future_status::ready;
        EXPECT_NE(gui->request(), "") << what;
        ASSERT_TRUE(ended) << what << ": the menu waits for the GUI";
        EXPECT_EQ(menuQuery.get(), 0) << what;
    }
    EXPECT_EQ(menu.describe(), L"");
}

TEST_F(ContextMenu, TakesNoIdPastTheLast)
{
    EXPECT_EQ(queryAnsweredWith(nestedMenu, firstId + 1), 0);
    EXPECT_EQ(queryAnsweredWith(nestedMenu, firstId + 2), 3);
    EXPECT_EQ(menu.describe(), L"A=102[A1=100 A2=101]");
}

TEST_F(ContextMenu, DestroysAPopupThatCouldNotBeInserted)
{
    static HMENU popup;
    extension.redirect(
        "CreatePopupMenu", +[] { return popup = CreatePopupMenu(); });

    FakeGui gui(framed(nestedMenu));
    handler->QueryContextMenu(nullptr, 0, firstId, lastId, CMF_NORMAL);
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(IsMenu(popup));
}

TEST_F(ContextMenu, InvokesOnlyOffsetsOfTheLastMenu)
{
    ASSERT_EQ(queryAnsweredWith(nestedMenu), 4);
    ASSERT_EQ(queryAnsweredWith(R"({"menuItems": [{"name": "new"}]})"), 1);
    EXPECT_EQ(invoke(handler, 0), S_OK) << "no GUI";

    FakeGui gui;
    EXPECT_EQ(invoke(handler, 1), E_INVALIDARG);
    EXPECT_EQ(invoke(handler, "new"), E_INVALIDARG);
    EXPECT_EQ(invoke(handler, reinterpret_cast<const char*>(0x1'0000'0000)), E_INVALIDARG);
    EXPECT_EQ(handler->InvokeCommand(nullptr), E_INVALIDARG);
    EXPECT_EQ(invoke(handler, 0), S_OK);
    EXPECT_EQ(gui.request(), R"(shellext v1 invokeCommand new {"fileNames":["C:\\a.txt"]})"
                             "\n");
}

// Wine's pipes take no notice of the level, so this looks at what the DLL asks for.
TEST_F(ContextMenu, ForbidsThePipeServerToImpersonateTheUser)
{
    static DWORD requested;
    extension.redirect(
        "CreateFileW", +[](LPCWSTR, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD flags, HANDLE) {
            requested = flags;
            return INVALID_HANDLE_VALUE;
        });

    query();
    EXPECT_EQ(requested & SECURITY_VALID_SQOS_FLAGS, DWORD{SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION});
}

} // namespace
} // namespace Halmora::Testing
