#include "Protocol/Requests.h"

#include <gtest/gtest.h>

namespace Halmora::ShellExt {
namespace {

TEST(ShellExtRequests, ListThePathsAsCompactJson)
{
    EXPECT_EQ(getFileMenuRequest({u"C:\\a.txt", u"D:\\b"}),
              R"(shellext v1 getFileMenu {"fileNames":["C:\\a.txt","D:\\b"]})"
              "\n");
    EXPECT_EQ(getFileMenuRequest({}), "shellext v1 getFileMenu null\n");
}

TEST(ShellExtRequests, EscapeThePathsButNotTheCommandName)
{
    EXPECT_EQ(invokeCommandRequest(u"\u00F6ffnen", {u"\"\u00E9\U0001F600"}),
              "shellext v1 invokeCommand öffnen "
              R"({"fileNames":["\"\u00e9\ud83d\ude00"]})"
              "\n");
}

TEST(ShellExtRequests, RefuseAPathThatWouldBeCutDownToItsFolder)
{
    const std::vector<WideString> paths{u"C:\\fine", u"C:\\Private\\\xD800.txt"};
    EXPECT_THROW(getFileMenuRequest(paths), std::invalid_argument);
    EXPECT_THROW(invokeCommandRequest(u"share", paths), std::invalid_argument);
}

} // namespace
} // namespace Halmora::ShellExt
