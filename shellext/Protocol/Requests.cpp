#include "Protocol/Requests.h"

#include <json/value.h>
#include <json/writer.h>

#include <stdexcept>

namespace Halmora::ShellExt {

std::string buildFileNamesJson(const std::vector<WideString>& paths)
{
    Json::Value root;
    for (const WideString& path : paths) {
        if (!isWellFormed(path))
            throw std::invalid_argument("A path holds an unpaired surrogate");
        root["fileNames"].append(wideToUtf8(path));
    }
    return Json::FastWriter().write(root);
}

std::string getFileMenuRequest(const std::vector<WideString>& paths)
{
    return "shellext v1 getFileMenu " + buildFileNamesJson(paths);
}

std::string invokeCommandRequest(const WideString& name, const std::vector<WideString>& paths)
{
    return "shellext v1 invokeCommand " + wideToUtf8(name) + ' ' + buildFileNamesJson(paths);
}

} // namespace Halmora::ShellExt
