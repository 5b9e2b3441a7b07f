/*
 * Drives several machines that sync through one store and checks what a push sends, in which
 * order, and what the other machines end up with. A test edits files in a machine's folder,
 * pushes, then compares the recorded store calls, the reported actions or the log, or lets another
 * machine pull and compares the trees. A push returns true when another one is due, as after a
 * failed request, and false when it is through, even if it refused a file. Faults and edits in
 * mid-push are armed on the store before the push that is to meet them. The Unseen tests run under
 * both ways of treating an empty ETag.
 */
#include "Sync/Engine/SimpleController.h"
#include "SyncTest.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/ASN1/LiteralPacket.h"
#include "support/LowLevel/StoreCalls.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <future>
#include <limits>

#include <sys/stat.h>

namespace Halmora::Testing {
namespace {

using testing::IsEmpty;

using Push = TwoMachines;

// Counts since the last take, because taking the calls also empties the record. The quota test
// relies on that: its three pushes give 0, 1 and 1, not a running total. A call to takeCalls just
// before this one would hide the uploads from it.
int uploadsOf(Machine& machine)
{
    return static_cast<int>(std::ranges::count(machine.store->takeCalls(), Call::Upload));
}

TEST(Sync, BringsATreeAndItsChangesToAnotherMachineOnThePoolsThreads)
{
    World world(EmptyEtag::CreateOnly, Jobs::OnThreads);
    Machine& a = world.addMachine();
    Machine& b = world.addMachine();
    a.write({{"empty", ""}, {"hollow/", ""}, {"d/e/Grüße 😀.txt", std::string(asText(randomBytes(100'000)))}});
    // Spreads the files over d0 to d3, five in each: d1 gets f1, f5, f9, f13 and f17. So the
    // removal of d1 and the move of d2 below each concern a folder with several children.
    for (int i = 0; i < 20; ++i)
        a.write("d" + std::to_string(i % 4) + "/f" + std::to_string(i), std::to_string(i));

    EXPECT_FALSE(a.push());
    EXPECT_FALSE(b.pull());
    EXPECT_EQ(b.tree(), a.tree());
    EXPECT_EQ(fs::last_write_time(b.folder() / "empty"), fs::last_write_time(a.folder() / "empty"));

    b.remove("d1");
    b.rename("d2", "d/e/moved");
    b.write("empty", "no longer");
    EXPECT_FALSE(b.push());
    a.pullAll();
    EXPECT_EQ(a.tree(), b.tree());
}

TEST_F(Push, UploadsADirectoryBeforeItsChildrenAndDeletesItAfterThem)
{
    startWith({{"old/f", "1"}});
    a.remove("old");
    a.write("new/g", "2");
    SyncActions actions;

    EXPECT_FALSE(a.push());
    EXPECT_EQ(actions.take(),
              (Texts{"Deleting (File): /old/f", "Deleting (File): /old/f done", "Deleting: /old/",
                     "Deleting: /old/ done", "Uploading (Directory): /", "Uploading (Directory): / done",
                     "Uploading (Directory): /new/", "Uploading (Directory): /new/ done",
                     "Uploading (File): /new/g", "Uploading (File): /new/g done"}));
    // The two deletions are old/f and old. Each new child gets its URI before the listing that
    // names it goes up: one for new before the root's listing, one for g before new's. The account
    // is asked only before the file's content, not before a listing.
    EXPECT_EQ(a.store->takeCalls(), (Calls{Call::Delete, Call::Delete, Call::NewUri, Call::Upload,
                                           Call::NewUri, Call::Upload, Call::AccountInfo, Call::Upload}));
    // The group is listed only where it was loaded after the mount.
    std::set<Uri> known = *a.profile->getLocalLog(world.groupUri)->listSerializables();
    known.erase(world.groupUri);
    // What remains is the root, new and g. A fourth entry would mean that old or old/f was left on
    // record after its deletion.
    EXPECT_EQ(known.size(), 3u);
}

TEST_F(Push, TakesNewAndChangedFilesInTheOrderOfTheirNames)
{
    startWith({{"b", "1"}, {"d", "1"}});
    Texts expected{"Uploading (Directory): /", "Uploading (Directory): / done"};
    // Here b and d are changed files and a, c and e are new ones. A push that handled the two
    // kinds apart would report a, c, e next to each other and fail the comparison, which heeds
    // order.
    for (const std::string name : {"a", "b", "c", "d", "e"}) {
        a.write(name, "2");
        expected.insert(expected.end(),
                        {"Uploading (File): /" + name, "Uploading (File): /" + name + " done"});
    }
    SyncActions actions;
    a.push();
    EXPECT_EQ(actions.take(), expected);
}

TEST_F(Push, AsksNothingOfTheStoreForFilesThatAreUnchangedOrOnlyTouched)
{
    startWith({{"d/f", "1"}, {"g", "2"}});
    a.restart();
    // The same content again, so only the time differs. The push has to read the file to find that
    // out, and must then record the new time, which the second half of the test depends on.
    a.write("g", "2");
    a.store->takeCalls();

    EXPECT_FALSE(a.push());
    EXPECT_THAT(a.store->takeCalls(), IsEmpty());

    // Its new time is on record now, and an old time is trusted without reading the file.
    saveAgainAtOnce(a.folder() / "g", "3");
    // The file now holds "3", which is as long as "2", so its size gives nothing away either. That
    // no call follows is the price of not reading files whose time is old.
    a.push();
    EXPECT_THAT(a.store->takeCalls(), IsEmpty());
}

TEST_F(Push, NoticesASecondSaveWithinOneSecond)
{
    // Ahead of the clock, the time stays recent however slowly the test runs.
    writeFile(a.folder() / "f", "first");
    fs::last_write_time(a.folder() / "f", fs::file_time_type::clock::now() + std::chrono::hours(1));
    a.push();
    // "first", "again" and "after" all have five characters, so a comparison of sizes can't notice
    // either save. Replacements of another length would let this test pass without the check that
    // it is for.
    saveAgainAtOnce(a.folder() / "f", "again");
    EXPECT_EQ(settledTree(), (Tree{{"f", "again"}}));

    saveAgainAtOnce(b.folder() / "f", "after");
    EXPECT_EQ(settledTree(), (Tree{{"f", "after"}}));
}

TEST_F(Push, WithHintsTakesThosePathsAndWhatIsNewBesideThem)
{
    startWith({{"d/hinted", "1"}, {"d/other", "1"}, {"e/far", "1"}, {"top", "1"}});
    a.write({{"d/hinted", "2"}, {"d/other", "2"}, {"e/far", "2"}, {"top", "2"}, {"d/new/deep/f", "2"}});

    // Five files differ by now, yet without a hint nothing is looked at. The edits made through
    // write leave no hints of their own, which is why the tests call hint themselves.
    EXPECT_FALSE(a.pushHints());
    EXPECT_THAT(a.store->takeCalls(), IsEmpty());
    a.hint("d/hinted");
    EXPECT_FALSE(a.pushHints());

    b.pullAll();
    // Only d is looked into. The hinted file arrives, and so does d/new with all that is below it,
    // since the store doesn't know it yet. d/other was changed but not hinted and stays at "1", as
    // do e/far and top outside of d.
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""},
                              {"d/hinted", "2"},
                              {"d/other", "1"},
                              {"d/new/", ""},
                              {"d/new/deep/", ""},
                              {"d/new/deep/f", "2"},
                              {"e/", ""},
                              {"e/far", "1"},
                              {"top", "1"}}));
}

TEST_F(Push, KeepsAHintThatArrivesWhileItRuns)
{
    startWith({{"f", "1"}, {"g", "1"}});
    a.write("f", "2");
    a.hint("f");
    a.store->beforeNext(Call::Upload, [&] {
        a.write("g", "2");
        a.hint("g");
    });

    // True because g was hinted while f's upload was under way. If the push cleared all hints at
    // its end, g's would be lost with them, and the next call would have nothing to send.
    EXPECT_TRUE(a.pushHints());
    EXPECT_FALSE(a.pushHints());
    b.pullAll();
    EXPECT_EQ(b.tree(), (Tree{{"f", "2"}, {"g", "2"}}));
}

TEST_F(Push, WithHintsTakesTheConflictCopiesOfAPull)
{
    a.write("d/x", "of a");
    a.push();
    b.write({{"d/x", "of b"}, {"top", "1"}});
    // Only top is hinted. That "d/x - 1" still reaches the other machine shows that the pull
    // itself hints the copies it makes.
    b.hint("top");

    // The first push after mounting pulls first, and moves this machine's d/x aside.
    EXPECT_FALSE(b.pushHints());
    a.pullAll();
    EXPECT_EQ(a.tree(), (Tree{{"d/", ""}, {"d/x", "of a"}, {"d/x - 1", "of b"}, {"top", "1"}}));
}

TEST_F(Push, RemembersADeletionUntilTheListingHasBeenUploaded)
{
    startWith({{"d/f", "1"}, {"g", "2"}});
    a.remove("d");
    a.remove("g");
    // The upload that fails is that of the root's listing, which would have dropped d and g. The
    // restart that follows leaves the engine only what it has saved, so the deletions must be on
    // record by then.
    a.store->failNext(Call::Upload);
    EXPECT_TRUE(a.push());

    a.restart();
    EXPECT_FALSE(a.push());
    EXPECT_THAT(a.syncedDirectory()->listChildren(), IsEmpty());
}

TEST_F(Push, LeavesOutIgnoredNames)
{
    // The rules heed case and the whole name: "a.TMP", "tmp", "~" and "Desktop.ini" are synced,
    // while "a.tmp", ".tmp", "~$a" and "desktop.ini" are not. The test needs a volume that heeds
    // case, as otherwise desktop.ini would overwrite Desktop.ini with "2".
    const Tree synced{{"~", "1"}, {"tmp", "1"}, {"a.TMP", "1"}, {"Desktop.ini", "1"}, {"d/", ""}};
    a.write(synced);
    for (const char* name : {"desktop.ini", "thumbs.db", "~$a", ".~a", ".tmp", "a.tmp", "d/.kelvara/f"})
        a.write(name, "2");

    a.push();
    b.pullAll();
    EXPECT_EQ(b.tree(), synced);
}

TEST_F(Push, NeitherFollowsLinksNorTakesThemForDeletions)
{
    const Tree before{{"d/", ""}, {"d/f", "1"}, {"file", "2"}, {"pipe", "3"}};
    startWith(before);
    const TempDir outside;
    writeFile(outside / "secret", "s");
    for (const char* name : {"d", "file", "pipe"})
        a.remove(name);
    fs::create_symlink(outside.path(), a.folder() / "d");
    fs::create_symlink(outside / "secret", a.folder() / "file");
    fs::create_symlink(outside.path(), a.folder() / "new");
    // Opening a pipe for reading normally blocks until someone writes to it, so a push that took
    // it for a file would hang here rather than fail. It also stands where a synced file was, and
    // must not count as that file's deletion.
    ASSERT_EQ(::mkfifo((a.folder() / "pipe").c_str(), 0600), 0);
    a.write({{"bad\xFF", "4"}, {"back\\slash", "5"}});

    EXPECT_FALSE(a.push());
    // No call at all means that none of the three replaced names was deleted, and that the link
    // "new", the name that isn't valid UTF-8 and the one with a backslash were not given a URI.
    EXPECT_THAT(a.store->takeCalls(), IsEmpty());
}

TEST_F(Push, StoresNothingOfAFileThatIsEditedDuringItsUpload)
{
    startWith({{"f", "old"}});
    // Against the "four" that is being uploaded, "same" keeps the size, "longer" grows and "s"
    // shrinks. The first can't be noticed by the size, the last leaves fewer bytes than announced.
    for (const std::string edit : {"same", "longer", "s"}) {
        const Tree before = b.tree();
        a.write("f", "four");
        a.store->beforeNext(Call::Upload, [&] { a.write("f", edit); });

        EXPECT_TRUE(a.push());
        b.pullAll();
        EXPECT_EQ(b.tree(), before);

        // The test gives no hint after the edit, so the push that was broken off must have left
        // one for f itself.
        EXPECT_FALSE(a.pushHints());
        b.pullAll();
        EXPECT_EQ(b.tree(), (Tree{{"f", edit}}));
    }
}

TEST_F(Push, ReportsAFileThatCannotBeOpened)
{
    startWith({{"f", "1"}});
    a.write("f", "2");
    const LogCapture log;
    // Reporting an action is the last moment before the engine opens the file, so removing f from
    // within the signal lets it vanish after it was found changed. The connection is scoped, so
    // that later tests don't run this handler.
    const boost::signals2::scoped_connection vanish =
        syncActionSignal.connect([&](auto&&...) { a.remove("f"); });

    a.push();
    EXPECT_TRUE(log.contains(HEC_LFSFileAccessError));
    EXPECT_EQ(uploadsOf(a), 0);
}

TEST_F(Push, KeepsToTheQuotaWhenItIsKnown)
{
    startWith({{"f", "1"}});
    // By these numbers four bytes are left. "12345" would make 6 + 5 = 11 and is refused, though
    // it replaces a file of one byte: the old content isn't deducted. "1234" makes exactly 10,
    // which is still allowed.
    a.store->usage = {.actualBytes = 6, .maxBytes = 10};
    const LogCapture log;

    a.write("f", "12345");
    EXPECT_FALSE(a.push());
    EXPECT_EQ(uploadsOf(a), 0);
    EXPECT_TRUE(log.contains(HEC_SyncNotEnoughStorageLeft));

    // Without an answer about the account the quota is unknown, and then the same five bytes go
    // up. A failed query must not keep files from syncing.
    a.store->failNext(Call::AccountInfo);
    a.push();
    EXPECT_EQ(uploadsOf(a), 1);

    a.write("f", "1234");
    a.push();
    EXPECT_EQ(uploadsOf(a), 1);
}

TEST_F(Push, RefusesFilesAboveTheSizeLimit)
{
    startWith({{"listed", "1"}});
    a.write("new", "");
    // Resizing gives the file its length without writing that much data. The two files are refused
    // at different points: this one before the listing takes its name, the other, which the
    // listing already holds, before its upload. Hence the two different log messages.
    fs::resize_file(a.folder() / "new", Simple::maxFileSize + 1);
    // In 32 bits this is the size that was synced.
    fs::resize_file(a.folder() / "listed", (1ULL << 32) + 1);
    const LogCapture log;

    EXPECT_FALSE(a.push());
    EXPECT_THAT(a.store->takeCalls(), IsEmpty());
    EXPECT_TRUE(log.contains("not added to directory: 1610612737"));
    EXPECT_TRUE(log.contains("stopped before upload: 4294967297"));
}

TEST_F(Push, ReportsAListingTooLongToUploadAndGoesOnWithWhatTheStoreLists)
{
    startWith({{"big/f", "1"}, {"big/d/g", "2"}});
    // Names as long as a volume takes pass the limit with the fewest files.
    const std::string stem(240, 'n');
    // The division may round down by almost one name, but each name also ends in at least one
    // digit. From 240 files on, these digits make up for it, and the names alone pass the limit.
    const int count = static_cast<int>(HighLevel::maxListingBytes / stem.size());
    for (int i = 0; i < count; ++i)
        writeFile(a.folder() / "big" / (stem + std::to_string(i)), "");
    a.write({{"big/f", "edited"}, {"big/d/g", "edited"}, {"big/d/new", "3"}});
    SyncActions actions;

    EXPECT_FALSE(a.push());
    // Nothing went up, so no upload was begun or done.
    const Texts reported = actions.take();
    EXPECT_EQ(std::ranges::count(reported, "Too big to upload: /big/ failed"), 1);
    EXPECT_THAT(reported, testing::Not(testing::Contains(testing::AnyOf(
                              "Uploading (Directory): /big/", "Uploading (Directory): /big/ done"))));
    b.pull();
    // The listing of big stays as it was, so none of the long names appears. big/f is in the
    // stored listing and can take new content, and big/d has a listing of its own, which is short
    // enough to take up "new".
    EXPECT_EQ(
        b.tree(),
        (Tree{{"big/", ""}, {"big/d/", ""}, {"big/d/g", "edited"}, {"big/d/new", "3"}, {"big/f", "edited"}}));
}

TEST_F(Push, UploadsAFileWhoseTimeCannotBeWritten)
{
    a.write("f", "1");
    fs::last_write_time(a.folder() / "f", fs::file_time_type::clock::now() + std::chrono::years(50));
    EXPECT_EQ(settledTree(), (Tree{{"f", "1"}}));
}

TEST_F(Push, ReportsAChildThatCannotBeAddedAndGoesOn)
{
    startWith({{"x", "file"}});
    a.remove("x");
    a.write({{"x/", ""}, {"new", "1"}});
    // The two failures hit different children. The old file x can't be deleted, so its name stays
    // taken and the folder x can't be added; "new" gets no URI. With neither child added, no
    // listing is uploaded, and the exact list of actions below proves that.
    a.store->failNext(Call::Delete);
    a.store->failNext(Call::NewUri);
    SyncActions actions;

    EXPECT_TRUE(a.push());
    EXPECT_THAT(actions.take(),
                testing::UnorderedElementsAre("Deleting (File): /x", "Deleting (File): /x done",
                                              "Network Error: /x failed", "Could not create child: /x failed",
                                              "Could not create child: /new failed"));
    EXPECT_FALSE(a.pushHints());
    b.pullAll();
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Push, OfAReaderDoesNothingAndDropsItsHints)
{
    startWith({{"f", "1"}});
    Machine& reader = world.addMember(L"bob@example.com", FPT_Reader);
    reader.pullAll();
    EXPECT_EQ(reader.tree(), a.tree());

    reader.write("f", "2");
    reader.hint("f");
    reader.store->takeCalls();
    const LogCapture log;
    EXPECT_FALSE(reader.pushHints());
    EXPECT_TRUE(log.contains("User isn't allowed to push with reader permission."));
    EXPECT_THAT(reader.store->takeCalls(), IsEmpty());

    // The hint is gone, so this doesn't even look for the folder.
    fs::remove_all(reader.folder());
    EXPECT_FALSE(reader.pushHints());
}

TEST_F(Push, AfterAReKeyingUsesKeysThatTheRemovedMemberNeverHad)
{
    Machine& removed = world.addMember(L"bob@example.com", FPT_Editor);
    startWith({{"d/f", "1"}});
    ASSERT_EQ(a.group->removeGroupMember(L"bob@example.com", SettableCanSyncProvider()), HEC_NoError);
    a.write("d/f", "2");
    a.hint("d/f");
    a.pushAllHints();

    b.pullAll();
    EXPECT_EQ(b.tree(), a.tree());

    // Even a service that still lets him in gives him nothing that he can read.
    world.blob->setPermissions(a.user.email, world.groupUri.path, {{removed.user.email, FPT_Owner}});
    const auto file = removed.syncedDirectory("d")->openChildFile(L"f");
    // The bit bucket throws the content away, as only the result matters: the store hands over the
    // data, but the removed member has no key for it.
    EXPECT_EQ(file->downloadHeader(SettableCanSyncProvider(), std::make_unique<CryptoPP::BitBucket>()),
              DownloadResult::Failed);
    EXPECT_TRUE(removed.pull());
    EXPECT_EQ(removed.tree().at("d/f"), "1");
}

TEST_F(Push, ReplacesAKeyThatAWriterPutInThePlaceOfTheTopFoldersOwn)
{
    Machine& writer = world.addMember(L"bob@example.com", FPT_Editor);
    startWith({{"f", "1"}});
    const unsigned version = writer.group->getVersionLocked();
    HighLevel::SerializableMetadata root = writer.group->getChildMetadataByName(L"");
    Util::addKey(root.keys, std::make_unique<Util::NoEncryptionKey>(static_cast<int>(version)));
    // The listing offers its children only as const, and the cast lets the test plant an entry as
    // a modified client could. The upload that follows spreads it to the other machines.
    const_cast<HighLevel::DirectoryMemento&>(writer.group->getChildren()).add(root);
    ASSERT_EQ(writer.group->upload(version, SettableCanSyncProvider()), HEC_NoError);
    a.pullAll();

    a.write("new", "2");
    EXPECT_FALSE(a.push());

    for (Machine* other : {&b, &writer}) {
        other->pullAll();
        EXPECT_EQ(other->tree(), a.tree());
    }
}

TEST_F(Push, ThatCantGiveTheTopFolderAKeyOfTheVersionUploadsNothingTellsTheHostAndIsDueAgain)
{
    Machine& writer = world.addMember(L"bob@example.com", FPT_Editor);
    startWith({{"f", "1"}});
    // The highest version, and a key that doesn't encrypt in the top folder's place of it.
    constexpr std::uint32_t highest = std::numeric_limits<std::uint32_t>::max();
    writer.restart();
    writer.pullAll();
    const auto log = writer.profile->getLocalLog(world.groupUri);
    const auto content = log->loadGroup(world.groupUri);
    ASSERT_TRUE(content);
    content->stats.version = highest;
    // The version is raised in the writer's local record, not in the open group. The restart after
    // it makes the engine load the group from there, so without it the upload would still carry
    // the old version.
    log->saveGroup(*content, world.groupUri);
    writer.restart();
    HighLevel::SerializableMetadata root = writer.group->getChildMetadataByName(L"");
    Util::addKey(root.keys, std::make_unique<Util::NoEncryptionKey>(static_cast<int>(highest)));
    const_cast<HighLevel::DirectoryMemento&>(writer.group->getChildren()).add(root);
    ASSERT_EQ(writer.group->upload(highest, SettableCanSyncProvider()), HEC_NoError);

    // A machine without a copy of its own can't tell how far the version has come.
    Machine& later = world.addMachine();
    later.pullAll();
    ASSERT_EQ(later.group->getVersionLocked(), highest);
    later.write("new", "2");
    later.store->takeCalls();
    SyncActions actions;
    // Each push is due again, and each tells the host that it failed.
    for (int push = 0; push < 2; ++push) {
        EXPECT_TRUE(later.push());
        EXPECT_THAT(actions.take(), testing::Contains(testing::HasSubstr(" failed")));
    }
    EXPECT_EQ(uploadsOf(later), 0);
}

/// Stores the file's content as a writer with his own tools can, under any key.
void sealFile(Machine& writer, const std::wstring& name, const Util::IKey& key, const std::string& content)
{
    // The literal packet takes the digest and the size of the plain content in its constructor, so
    // both must be known before anything is pumped. Crypto++ filters own what is attached to them,
    // which is why the encrypting filter is released into the next one and nothing is deleted
    // here. The source pumps everything while it is constructed, so the blob is complete after
    // that statement.
    std::string digest(CryptoPP::SHA512::DIGESTSIZE, '\0');
    CryptoPP::SHA512().CalculateDigest(reinterpret_cast<byte*>(digest.data()),
                                       reinterpret_cast<const byte*>(content.data()), content.size());
    std::string blob;
    auto* integrity =
        new ASN1::IntegrityPacket(key.getKeyBytes(), key.getKeyVersion(),
                                  randomBytes(ASN1::integritySaltSize), new CryptoPP::StringSink(blob));
    CryptoPP::StringSource(content, true,
                           new ASN1::CompressedDataPacketEncoderFilter(new ASN1::LiteralDPEncoderFilter(
                               1'600'000'000, toBytes(digest), static_cast<std::uint32_t>(content.size()),
                               ASN1::ExtensionList(), key.createEncryptFilter(integrity).release())));
    const auto file = writer.syncedDirectory()->openChildFile(name);
    const StoreOutcome stored = uploadTo(*writer.store, file->getUri(), blob, file->getLastKnownEtag());
    // A failed assertion leaves only this function, and the calling test goes on. The new ETag is
    // kept because the file is opened afresh at each call: a second call for the same file, as in
    // the next test, would otherwise send an outdated one.
    ASSERT_EQ(stored.error, HEC_NoError);
    file->setLastKnownEtag(stored.etag);
    file->saveLocalState();
}

TEST_F(Push, LeavesAFileThatAWriterStoredUnderAPlantedKeyReadable)
{
    Machine& writer = world.addMember(L"bob@example.com", FPT_Editor);
    startWith({{"f", "1"}});
    const unsigned version = writer.group->getVersionLocked();
    const Util::NoEncryptionKey planted(static_cast<int>(version));
    const auto root = writer.syncedDirectory();
    HighLevel::SerializableMetadata entry = root->getChildMetadataByName(L"f");
    // The entry takes over the key it is given, so it gets a clone, and the original can still
    // seal the file below.
    Util::addKey(entry.keys, planted.clone());
    const_cast<HighLevel::DirectoryMemento&>(root->getChildren()).add(entry);
    ASSERT_EQ(root->upload(version, SettableCanSyncProvider()), HEC_NoError);
    root->saveLocalState();
    sealFile(writer, L"f", planted, "planted");
    a.pullAll();

    a.write("g", "2");
    EXPECT_FALSE(a.push());

    Machine& later = world.addMachine();
    // The later machine has no earlier copy of f and no key from before. It can read the content
    // only if a's push, which rewrote the listing for g, kept the planted key in f's entry.
    for (Machine* other : {&b, &later}) {
        other->pullAll();
        EXPECT_EQ(other->tree(), a.tree());
    }
    EXPECT_EQ(a.tree().at("f"), "planted");

    // Under a key that no listing holds it can't be read, and no machine is told that it was.
    sealFile(writer, L"f", Util::AES256Key(randomBytes(Util::symmetricKeySize), static_cast<int>(version)),
             "unreadable");
    SyncActions actions;
    EXPECT_FALSE(b.pull());
    EXPECT_THAT(actions.take(), testing::Contains("Could not be read: /f failed"));
    EXPECT_EQ(b.tree().at("f"), "planted");
}

TEST_F(Push, WritesNothingAfterARemovalUnderAKeyThatTheRemovedWriterHeld)
{
    Machine& writer = world.addMember(L"bob@example.com", FPT_Editor);
    startWith({{"d/f", "1"}});
    writer.restart();
    writer.pullAll();
    // A key that doesn't encrypt where the file's next key would go, so that this takes a version above the
    // group's.
    const unsigned next = writer.group->getVersionLocked() + 1;
    const auto folder = writer.syncedDirectory("d");
    HighLevel::SerializableMetadata entry = folder->getChildMetadataByName(L"f");
    Util::addKey(entry.keys, std::make_unique<Util::NoEncryptionKey>(static_cast<int>(next)));
    const_cast<HighLevel::DirectoryMemento&>(folder->getChildren()).add(entry);
    ASSERT_EQ(folder->upload(next - 1, SettableCanSyncProvider()), HEC_NoError);
    folder->saveLocalState();
    a.pullAll();
    world.addMember(L"carol@example.com", FPT_Reader);
    ASSERT_EQ(a.group->getVersionLocked(), next);

    a.write("d/f", "2");
    a.push();
    writer.pullAll();
    // Keys are ordered by version, so the last one is the newest that the writer holds. The key
    // used after his removal must be strictly above it: an equal version could be his.
    const std::uint32_t held = writer.syncedDirectory("d")->getChildMetadataByName(L"f").keys.rbegin()->first;
    ASSERT_GT(held, next);
    ASSERT_EQ(a.group->removeGroupMember(L"bob@example.com", SettableCanSyncProvider()), HEC_NoError);
    a.write("d/f", "3");
    a.push();

    const auto written = a.syncedDirectory("d");
    const Util::IKey* key = Util::newestFullAES256Key(written->getChildMetadataByName(L"f").keys);
    ASSERT_NE(key, nullptr);
    EXPECT_GT(static_cast<std::uint32_t>(key->getKeyVersion()), held);
    b.pullAll();
    EXPECT_EQ(b.tree().at("d/f"), "3");
}

TEST_F(Push, ThatCantGiveAFileAFreshKeyReportsItAndUploadsTheRestOfItsFolder)
{
    Machine& writer = world.addMember(L"bob@example.com", FPT_Editor);
    startWith({{"d/f", "1"}, {"d/g", "1"}});
    writer.restart();
    writer.pullAll();
    // Keys that don't encrypt on every version that a fresh key of d/f may take.
    const unsigned version = writer.group->getVersionLocked();
    const auto folder = writer.syncedDirectory("d");
    HighLevel::SerializableMetadata entry = folder->getChildMetadataByName(L"f");
    // The upper end is included, so this plants maxKeyVersionsAhead + 1 keys. One fewer would
    // leave a version free, the push would use it, and d/f would go up without a report.
    for (std::uint32_t planted = version; planted <= version + HighLevel::maxKeyVersionsAhead; ++planted)
        Util::addKey(entry.keys, std::make_unique<Util::NoEncryptionKey>(static_cast<int>(planted)));
    const_cast<HighLevel::DirectoryMemento&>(folder->getChildren()).add(entry);
    ASSERT_EQ(folder->upload(version, SettableCanSyncProvider()), HEC_NoError);
    a.pullAll();

    a.write({{"d/f", "2"}, {"d/g", "2"}, {"d/new", "3"}});
    SyncActions actions;
    a.push();
    EXPECT_THAT(actions.take(),
                testing::Contains(testing::AllOf(testing::HasSubstr("/d/f"), testing::HasSubstr(" failed"))));
    b.pullAll();
    EXPECT_EQ(b.tree().at("d/g"), "2");
    EXPECT_EQ(b.tree().at("d/new"), "3");
    EXPECT_EQ(b.tree().at("d/f"), "1");
}

/// Where an upload or a deletion without an ETag would succeed, only the engine protects what it hasn't seen.
class Unseen : public TwoMachines, public testing::WithParamInterface<EmptyEtag> {
protected:
    Unseen() : TwoMachines(GetParam()) {}
};

// The names are chosen by index, so they must be kept in the order of the values: swapping only
// the values would run each case under the other's name.
INSTANTIATE_TEST_SUITE_P(, Unseen, testing::Values(EmptyEtag::CreateOnly, EmptyEtag::NoCondition),
                         [](const auto& info) { return info.index == 0 ? "CreateOnly" : "NoCondition"; });

TEST_P(Unseen, RootSurvivesAPushBeforeTheFirstPull)
{
    a.write({{"a", "1"}, {"both", "of a"}});
    a.push();
    b.write({{"b", "2"}, {"both", "of b"}});

    b.push();
    b.pushAllHints();
    a.pullAll();
    EXPECT_EQ(a.tree(), (Tree{{"a", "1"}, {"b", "2"}, {"both", "of a"}, {"both - 1", "of b"}}));
}

TEST_P(Unseen, ChildrenSurviveAPushAfterAnIncompletePull)
{
    startWith({});
    a.write({{"d/a", "1"}, {"f", "of a"}});
    a.push();
    b.write({{"d/b", "2"}, {"f", "of b"}});
    // The listing arrives; neither child does, and the store can't be asked about them at first.
    for (int download = 1; download <= 4; ++download)
        b.store->failNext(Call::Download, {HEC_LowLevelUnknownError}, download);
    EXPECT_TRUE(b.pull());
    EXPECT_TRUE(b.push());
    EXPECT_EQ(uploadsOf(b), 0);

    b.pushAllHints();
    a.pullAll();
    EXPECT_EQ(a.tree(), (Tree{{"d/", ""}, {"d/a", "1"}, {"d/b", "2"}, {"f", "of a"}, {"f - 1", "of b"}}));
}

TEST_P(Unseen, ChildrenKeepAFolderThatIsDeletedHere)
{
    startWith({{"d/seen", "1"}});
    a.write({{"d/unseen", "2"}, {"d/sub/unseen", "3"}});
    a.push();
    b.store->failNext(Call::Download, {}, 1);
    // Of b's downloads the first, d's listing, passes and the next two fail. So b knows the names
    // of d/unseen and d/sub but not what they hold. Deleting d then takes only d/seen with it, the
    // one file that b's user had.
    b.store->failNext(Call::Download, {}, 2);
    EXPECT_TRUE(b.pull());

    b.remove("d");
    b.push();
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/sub/", ""}, {"d/sub/unseen", "3"}, {"d/unseen", "2"}}));
}

/// The other machine pulls and pushes on a thread of its own in the middle of a push, before its upload.
void meanwhile(Machine& pushing, int uploadsBefore, Machine& other)
{
    // uploadsBefore tells how many uploads pass first: 0 stops the push before its first listing,
    // 1 after it. The callback runs when this function has returned. It may use other, which
    // refers to the caller's machine, but a parameter taken by value would be gone by then.
    pushing.store->beforeNext(
        Call::Upload,
        [&] {
            std::async(std::launch::async, [&] {
                other.pull();
                other.push();
            }).get();
        },
        uploadsBefore);
}

TEST_P(Unseen, FirstUploadsOfOneFileKeepBoth)
{
    startWith({{"d/", ""}});
    a.write("d/x", "of a");
    b.write("d/x", "of b");
    // After d's listing names it, before its own first upload.
    meanwhile(a, 1, b);
    a.push();

    // When b pulls, d's listing names x but the store has no content for it yet. If b took that as
    // its own file's place in the listing, one version would replace the other. Instead the later
    // one moves to "x - 1", and an empty trash shows that nothing was discarded on the way.
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/x", "of a"}, {"d/x - 1", "of b"}}));
    EXPECT_THAT(b.trash(), IsEmpty());
}

TEST_P(Unseen, FirstUploadsOfOneDirectoryKeepBothListings)
{
    startWith({});
    a.write("d/a", "1");
    b.write("d/b", "2");
    // After the root's listing names d, before d's own.
    meanwhile(a, 1, b);
    a.push();

    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/a", "1"}, {"d - 1/", ""}, {"d - 1/b", "2"}}));
    EXPECT_THAT(a.trash(), IsEmpty());
    EXPECT_THAT(b.trash(), IsEmpty());
}

TEST_P(Unseen, FirstUploadsOfOneNameAsAFileAndAsAFolderKeepBoth)
{
    startWith({});
    a.write({{"x", "of a"}, {"y/f", "of a"}});
    b.write({{"x/f", "of b"}, {"y", "of b"}});
    // After the root's listing names both, before the first upload of either.
    meanwhile(a, 1, b);
    a.push();

    EXPECT_EQ(settledTree(), (Tree{{"x", "of a"},
                                   {"x - 1/", ""},
                                   {"x - 1/f", "of b"},
                                   {"y/", ""},
                                   {"y/f", "of a"},
                                   {"y - 1", "of b"}}));
    EXPECT_THAT(a.trash(), IsEmpty());
    EXPECT_THAT(b.trash(), IsEmpty());
}

TEST_P(Unseen, NewChildKeepsAFolderThatIsDeletedOrRenamedBeforeItsFirstUpload)
{
    startWith({{"d/seen", "1"}});
    a.write("d/x", "2");
    b.remove("d");
    // After d's listing names x, before x's first upload.
    meanwhile(a, 1, b);
    a.push();
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/x", "2"}}));

    a.write("d/y", "3");
    b.rename("d", "e");
    meanwhile(a, 1, b);
    a.push();
    // b had d/x from the round before, so the rename carries it to e. d/y was named in the listing
    // but not uploaded when b renamed the folder, so d stays for it alone.
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/y", "3"}, {"e/", ""}, {"e/x", "2"}}));
}

TEST_P(Unseen, NameOfAFileDeletedBeforeItsFirstUploadIsFreeAgain)
{
    startWith({});
    a.write("x", "of a");
    // The root's listing names it; its own upload fails.
    a.store->failNext(Call::Upload, {}, 1);
    a.push();
    a.remove("x");
    a.push();

    b.write("x", "of b");
    // The name must not linger in the listing after the deletion, or b's file would be treated as
    // a conflict and end up as "x - 1".
    EXPECT_EQ(settledTree(), (Tree{{"x", "of b"}}));
}

TEST_P(Unseen, FirstPushesOfTheTopFolderKeepBothListings)
{
    a.write("a", "1");
    b.write("b", "2");
    // Before the top folder's listing goes up.
    meanwhile(a, 0, b);
    a.push();

    EXPECT_EQ(settledTree(), (Tree{{"a", "1"}, {"b", "2"}}));
    EXPECT_THAT(a.trash(), IsEmpty());
    EXPECT_THAT(b.trash(), IsEmpty());
}

TEST_P(Unseen, ChildThatWasNeverUploadedHoldsNeitherItsNameNorItsFolder)
{
    startWith({{"d/", ""}, {"e/", ""}});
    a.write({{"d/x", "1"}, {"e/x", "2"}});
    // Uploads go folder by folder: 0 is d's listing, 1 is d/x, 2 is e's listing and 3 is e/x. So
    // both listings arrive and both files fail, which leaves two names in the store without
    // content.
    a.store->failNext(Call::Upload, {}, 1);
    a.store->failNext(Call::Upload, {}, 3);
    a.push();

    a.remove("d");
    a.remove("e/x");
    a.write("e/x/y", "3");
    EXPECT_EQ(settledTree(), (Tree{{"e/", ""}, {"e/x/", ""}, {"e/x/y", "3"}}));
}

} // namespace
} // namespace Halmora::Testing
