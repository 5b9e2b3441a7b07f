/*
 * Machine a forges entries in the cloud listing of a directory, and machine b, which pulls that
 * listing, has to pass over what it cannot use and go on syncing. A test makes its entries with
 * uploadedFile or renamed, puts them into "d" with forge, and then looks at b's tree, log and
 * cloud calls. The entries must also survive in the listing when b uploads it again.
 */
#include "SyncTest.h"

namespace Halmora::Testing {
namespace {

using HighLevel::SerializableMetadata;

/// Machine a is a writer who uploads what no client would.
class HostileListing : public TwoMachines {
protected:
    void SetUp() override { startWith({{"d/honest", "1"}, {"victim", "2"}}); }

    /// Adds the entries to the directory "d".
    void forge(const std::vector<SerializableMetadata>& entries)
    {
        const auto directory = a.syncedDirectory("d");
        // getChildren gives read access only, so the cast is what lets an entry in with its name,
        // type and URI exactly as forged.
        for (const SerializableMetadata& entry : entries)
            const_cast<HighLevel::DirectoryMemento&>(directory->getChildren()).add(entry);
        ASSERT_EQ(directory->upload(1, always), HEC_NoError);
        directory->saveLocalState();
    }

    /// The entry of a file that is in the cloud and in no listing.
    SerializableMetadata uploadedFile(const std::wstring& name)
    {
        // A regular push gives the object a real entry. Taking the name out of the root listing
        // afterwards leaves the object uploaded but unlisted. The local file goes last, so the
        // next call can use "scratch" again.
        a.write("scratch", "payload");
        a.push();
        const auto root = a.syncedDirectory();
        SerializableMetadata entry = root->getChildMetadataByName(L"scratch");
        root->removeChild(L"scratch");
        root->upload(1, always);
        root->saveLocalState();
        a.remove("scratch");
        return renamed(entry, name);
    }

    static SerializableMetadata renamed(SerializableMetadata entry, const std::wstring& name)
    {
        entry.name = name;
        return entry;
    }

    /// Machine b pulls, goes on syncing, and keeps the entries for whoever can use them.
    void expectSkipped(std::size_t entries)
    {
        const Tree before = b.tree();
        EXPECT_FALSE(b.pull());
        EXPECT_EQ(b.tree(), before);
        // From within "d", the name "../../escaped" would resolve to a sibling of b's folder, and
        // the count would be 3.
        EXPECT_EQ(std::distance(fs::directory_iterator(b.folder().parent_path()), {}), 2);

        b.write("d/later", "3");
        b.store->takeCalls();
        EXPECT_FALSE(b.push());
        EXPECT_EQ(b.store->takeCalls(), (Calls{Call::NewUri, Call::Upload, Call::AccountInfo, Call::Upload}));
        // The 2 are "honest" and "later". With the eleven bad names of the first test, b's upload
        // must leave 13 entries.
        EXPECT_EQ(b.syncedDirectory("d")->getChildren().byUri.size(), 2 + entries);
        EXPECT_FALSE(b.pull());
    }

    const SettableCanSyncProvider always;
    const LogCapture log;
};

TEST_F(HostileListing, NamesThatAreNoPlainNamesAreSkipped)
{
    std::vector<SerializableMetadata> entries;
    // The explicit length keeps the text after the null character. The 128 umlauts take 256 bytes
    // in UTF-8, one more than the usual limit of 255 for a file name.
    for (const std::wstring& name : std::vector<std::wstring>{
             L"", L".", L"..", L".kelvara", L".Kelvara", L"../../escaped", L"a/b", L"a\\b",
             std::wstring(L"a\0b", 3), std::wstring(128, L'ä'), L"ignored.tmp"})
        entries.push_back(uploadedFile(name));
    forge(entries);

    expectSkipped(entries.size());
    EXPECT_TRUE(log.contains(HEC_DirectoryChildManagementError));
}

TEST_F(HostileListing, ObjectsThatBelongElsewhereAreSkipped)
{
    const auto root = a.syncedDirectory();
    SerializableMetadata foreign = uploadedFile(L"foreign");
    foreign.uri.path = L"another container";
    SerializableMetadata strange = uploadedFile(L"strange");
    strange.type = FileType{7};
    SerializableMetadata group = renamed(root->getChildMetadataByName(L"d"), L"group");
    group.uri = world.groupUri;
    // The last three are real objects that already have a place: "victim" is listed in the root,
    // "d" would contain itself, and the last entry comes from the group above.
    forge({foreign, strange, group, renamed(root->getChildMetadataByName(L"victim"), L"second name"),
           renamed(root->getChildMetadataByName(L"d"), L"itself"),
           renamed(a.group->getChildMetadataByName(L""), L"ancestor")});

    expectSkipped(6);
    EXPECT_TRUE(log.contains(HEC_InvalidFileType));
}

TEST_F(HostileListing, ASecondNameThatLeavesTakesNothingAlong)
{
    forge({renamed(a.syncedDirectory()->getChildMetadataByName(L"victim"), L"second name")});
    b.pullAll();
    const auto directory = a.syncedDirectory("d");
    directory->removeChild(L"second name");
    directory->upload(1, always);
    // This pull sees the second name gone while the root still lists the same URI.
    b.pullAll();

    // Its record is still there: the deletion is known to be the user's.
    b.remove("victim");
    b.store->takeCalls();
    b.push();
    EXPECT_EQ(b.store->takeCalls(), (Calls{Call::Delete, Call::Upload}));
}

TEST_F(HostileListing, ASkippedChildKeepsItsFolder)
{
    forge({uploadedFile(L"thumbs.db")});
    b.pullAll();
    b.remove("d");
    // "honest" is deleted for good, but "d" comes back because its listing still holds an entry
    // that b never had on disk.
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"victim", "2"}}));
    EXPECT_TRUE(b.syncedDirectory("d")->hasChildNamed(L"thumbs.db"));
}

} // namespace
} // namespace Halmora::Testing
