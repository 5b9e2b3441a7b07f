#pragma once

#include "Util/Notifications.h"
#include "support/Sync/Machines.h"

#include <mutex>
#include <set>

namespace Halmora::Testing {

namespace fs = std::filesystem;
using Calls = std::vector<Call>;
using Texts = std::vector<std::string>;

/// Two machines of one user.
class TwoMachines : public testing::Test {
protected:
    explicit TwoMachines(EmptyEtag emptyEtag = EmptyEtag::CreateOnly) : world(emptyEtag) {}

    void startWith(const Tree& files)
    {
        a.write(files);
        world.syncUntilQuiet();
        a.store->takeCalls();
        b.store->takeCalls();
    }

    /// What every machine holds once they have synced until they are quiet.
    Tree settledTree()
    {
        world.syncUntilQuiet();
        for (const Machine& machine : world.machines)
            EXPECT_EQ(machine.tree(), a.tree());
        return a.tree();
    }

    World world;
    Machine& a = world.addMachine();
    Machine& b = world.addMachine();
};

/// The sync notifications during its lifetime, as "Uploading (File): /a", with " done" or " failed".
class SyncActions {
public:
    Texts take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(actions, {});
    }

private:
    void add(const std::wstring& text)
    {
        const std::lock_guard lock(mutex);
        actions.push_back(StringHelper::toUtf8(text));
    }

    std::mutex mutex;
    Texts actions;
    const boost::signals2::scoped_connection connection = syncActionSignal.connect(
        [this](const std::wstring& label, FileType, SyncActionType, const std::wstring& path, float progress,
               const std::wstring&, bool finished, bool failed) {
            if (finished || progress == 0)
                add(label + path + (finished ? L" done" : L"") + (failed ? L" failed" : L""));
        });
};

/// Beside the trash, the mark, the hold and the folder for probing names: what an interrupted transfer has
/// left in the hidden folder.
inline std::set<std::string> leftInHiddenFolder(const Machine& machine)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(machine.folder() / ".kelvara"))
        names.insert(entry.path().filename().string());
    names.erase("Trash");
    names.erase("Caskel");
    names.erase("Held");
    if (names.contains("Names") && fs::is_empty(machine.folder() / ".kelvara/Names"))
        names.erase("Names");
    return names;
}

/// Saves the file again within the second in which it was last saved.
inline void saveAgainAtOnce(const fs::path& file, std::string_view content)
{
    const fs::file_time_type time = fs::last_write_time(file);
    writeFile(file, content);
    fs::last_write_time(file, time);
}

} // namespace Halmora::Testing
