#include "ObjectSupport.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/ASN1/LiteralPacket.h"
#include "Util/Notifications.h"

namespace Halmora::Testing {
namespace {

using enum DownloadResult;
using Loopback::Fault;

/// A download's target.
struct Disk final : CryptoPP::Bufferless<CryptoPP::Sink> {
    Disk(int& messageEnds, bool full) : messageEnds(messageEnds), full(full) {}

    std::size_t Put2(const byte*, std::size_t, int messageEnd, bool) override
    {
        if (messageEnd != 0 && full)
            throw std::runtime_error("The disk is full.");
        messageEnds += messageEnd != 0;
        return 0;
    }

    int& messageEnds;
    const bool full;
};

struct CanSyncFunction final : ICanSyncProvider {
    explicit CanSyncFunction(std::function<bool()> answer) : answer(std::move(answer)) {}
    bool canSync() const override { return answer(); }

    std::function<bool()> answer;
};

/// Two members of one group.
struct TwoMembers {
    explicit TwoMembers(bool onService)
        : service(onService ? std::make_unique<TestService>() : nullptr),
          group(onService ? TestGroup(storesOf(*service)) : TestGroup())
    {}

    std::unique_ptr<HighLevelFile> fileOf(GroupMember& member)
    {
        return freshRoot(member)->openChildFile(L"a.txt");
    }

    const std::unique_ptr<TestService> service;
    TestGroup group;
    GroupMember& alice = group.owner();
    GroupMember& bob = group.add(L"bob@example.com", FPT_Editor);
    const unsigned version = alice.group->getVersionLocked();
    std::string received;
};

struct Transfer : TwoMembers, testing::TestWithParam<bool> {
    Transfer() : TwoMembers(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(, Transfer, testing::Bool(),
                         [](const auto& run) { return run.param ? "Service" : "Memory"; });

struct ServiceTransfer : TwoMembers, testing::Test {
    ServiceTransfer() : TwoMembers(true) {}
};

struct CloudObject : TwoMembers, testing::Test {
    CloudObject() : TwoMembers(false) {}
};

TEST_P(Transfer, CarriesFilesOfAnySizeToAnotherMember)
{
    for (const std::string& content :
         {std::string(), noise(1), noise(65'536), noise(300'001), std::string(2'000'000, 'x')}) {
        push(alice, L"a.txt", content);

        const auto file = fileOf(bob);
        ASSERT_EQ(download(*file, received), Downloaded);
        EXPECT_TRUE(received == content) << content.size();
        EXPECT_EQ(file->getStats(), statsOf(content));
        file->saveLocalState();

        EXPECT_EQ(download(*fileOf(bob), received), Unchanged);
    }
}

TEST_P(Transfer, CarriesDirectoriesWithTheirChildrensKeys)
{
    const auto root = freshRoot(alice);
    root->addChild(L"D\u00f6cs", FileType::Directory);
    root->ensureChildKey(root->getChildUri(L"D\u00f6cs"), version);
    ASSERT_EQ(root->upload(version, alwaysSync), HEC_NoError);
    EXPECT_FALSE(root->isChanged());

    const auto rootOfBob = freshRoot(bob);
    const auto docsOfBob = rootOfBob->newChildDirectory(L"D\u00f6cs");
    EXPECT_EQ(docsOfBob->download(alwaysSync), NeverExisted);

    const auto docs = root->newChildDirectory(L"D\u00f6cs");
    for (const wchar_t* name : {L"b", L"B"}) {
        docs->addChild(name, FileType::File);
        docs->ensureChildKey(docs->getChildUri(name), version);
    }
    ASSERT_EQ(docs->upload(version, alwaysSync), HEC_NoError);
    ASSERT_TRUE(upload(*docs->openChildFile(L"B"), "deep down", version));

    ASSERT_EQ(docsOfBob->download(alwaysSync), Downloaded);
    EXPECT_EQ(docsOfBob->download(alwaysSync), Unchanged);
    EXPECT_THAT(docsOfBob->listChildren(),
                testing::ElementsAre(testing::Field(&HighLevel::ChildEntry::name, L"B"),
                                     testing::Field(&HighLevel::ChildEntry::name, L"b")));
    const auto file = docsOfBob->openChildFile(L"B");
    EXPECT_EQ(file->getPath(), L"/D\u00f6cs/B");
    EXPECT_EQ(download(*file, received), Downloaded);
    EXPECT_EQ(received, "deep down");
    EXPECT_EQ(download(*docsOfBob->openChildFile(L"b"), received), Failed);
}

TEST_P(Transfer, RefusesToReplaceAVersionThatItHasNotSeen)
{
    push(alice, L"a.txt", "first");
    const auto staleRoot = freshRoot(bob);
    const auto staleFile = fileOf(bob);
    download(*staleFile, received);
    push(alice, L"a.txt", "second");

    EXPECT_FALSE(upload(*staleFile, "lost", version));
    EXPECT_EQ(staleFile->getCloudError(), HEC_CloudEtagConflict);
    EXPECT_FALSE(bob.log->loadFile(staleFile->getUri()));
    EXPECT_EQ(staleFile->deleteInCloud(), HEC_CloudEtagConflict);

    staleRoot->removeChild(L"a.txt");
    EXPECT_EQ(staleRoot->upload(version, alwaysSync), HEC_CloudEtagConflict);
    EXPECT_TRUE(staleRoot->isChanged());
    EXPECT_EQ(pull(bob, L"a.txt"), "second");
}

TEST_P(Transfer, TellsAnObjectThatNeverExistedFromAStoredAndADeletedOne)
{
    // A new Caskel's top folder is stored with it.
    EXPECT_EQ(bob.group->newRootDirectoryLocked()->checkInCloud(), HEC_NoError);
    const auto root = freshRoot(alice);
    root->addChild(L"never.txt", FileType::File);
    EXPECT_EQ(root->openChildFile(L"never.txt")->checkInCloud(), HEC_CloudUriNeverExisted);

    const Uri uri = push(alice, L"a.txt", noise(100'000));
    const auto fileOfBob = fileOf(bob);
    EXPECT_EQ(fileOfBob->checkInCloud(), HEC_NoError);
    EXPECT_EQ(fileOfBob->getLastKnownEtag(), invalidMarker);
    download(*fileOfBob, received);
    fileOfBob->saveLocalState();
    EXPECT_EQ(fileOfBob->checkInCloud(), HEC_NoError);

    const auto file = fileOf(alice);
    EXPECT_EQ(file->deleteInCloud(), HEC_NoError);
    EXPECT_CODE(file->deleteInCloud(), HEC_SerializableHasAlreadyBeenDeleted);

    EXPECT_EQ(fileOfBob->checkInCloud(), HEC_CloudUriDeleted);
    EXPECT_EQ(download(*fileOfBob, received), Deleted);
    EXPECT_EQ(fileOfBob->deleteInCloud(), HEC_CloudUriDeleted);
    for (GroupMember* member : {&alice, &bob})
        EXPECT_FALSE(member->log->loadSerializable(uri) || member->log->loadFile(uri));
}

TEST_P(Transfer, AcceptsNoBlobWhoseMacIsWrongOrMissing)
{
    const std::string content = noise(30'000);
    const Uri uri = push(alice, L"a.txt", content);
    const std::string whole = downloadFrom(*alice.store, uri).bytes;
    std::string wrongMac = whole;
    wrongMac[whole.size() - 10] ^= 1;

    for (const std::string& blob : {wrongMac, whole.substr(0, whole.size() - 10), whole.substr(0, 15'000)}) {
        tamper(alice, uri, [&](std::string& stored) { stored = blob; });
        const auto file = fileOf(bob);
        EXPECT_EQ(download(*file, received), Failed);
        EXPECT_EQ(file->getCloudError(), HEC_SerHashVerificationError);
        EXPECT_EQ(file->getLastKnownEtag(), invalidMarker);
    }

    tamper(alice, uri, [&](std::string& stored) { stored = whole.substr(0, 100); });
    EXPECT_EQ(download(*fileOf(bob), received), Failed);
}

TEST_P(Transfer, EndsTheTargetsMessageOnceAndReportsWhatThatRaises)
{
    const Uri uri = push(alice, L"a.txt", noise(30'000));
    const auto downloadTo = [&](bool fullDisk) {
        int messageEnds = 0;
        const auto file = fileOf(bob);
        file->downloadHeader(alwaysSync, std::make_unique<Disk>(messageEnds, fullDisk));
        const DownloadResult result = file->downloadContent(alwaysSync, 0, L"", L"");
        return std::tuple(result, file->getCloudError(), messageEnds);
    };

    EXPECT_EQ(downloadTo(false), std::tuple(Downloaded, HEC_NoError, 1));
    EXPECT_EQ(downloadTo(true), std::tuple(Failed, HEC_SerUnknownPumpError, 0));

    tamper(alice, uri, [](std::string& stored) { stored += noise(50'000); });
    EXPECT_EQ(downloadTo(false), std::tuple(Downloaded, HEC_NoError, 1));
}

TEST_P(Transfer, StoresNothingOfAnUploadThatIsStoppedOrWhoseFileIsEdited)
{
    push(alice, L"a.txt", "kept");
    const std::string content = noise(300'000);
    std::string edited = content;
    edited.back() ^= 1;

    for (const std::string& streamed : {edited, content + "more", content.substr(1)}) {
        const auto file = fileOf(alice);
        EXPECT_FALSE(file->upload(std::make_unique<CryptoPP::StringSource>(streamed, false), version,
                                  statsOf(content), alwaysSync, L"", L""));
        EXPECT_EQ(file->getCloudError(), HEC_PumpAllStoppedError);
    }

    const auto file = fileOf(alice);
    EXPECT_FALSE(
        upload(*file, content, version, CanSyncFunction([steps = 20]() mutable { return --steps > 0; })));
    EXPECT_EQ(file->getCloudError(), HEC_PumpAllStoppedError);

    EXPECT_EQ(alice.log->loadFile(file->getUri()), statsOf("kept"));
    EXPECT_EQ(pull(bob, L"a.txt"), "kept");
}

TEST_F(ServiceTransfer, ReportsABrokenConnectionAsSuchAndNotAsADamagedBlob)
{
    push(alice, L"a.txt", noise(100'000));
    const auto file = fileOf(bob);
    const auto root = bob.group->newRootDirectoryLocked();
    service->fail("downloadfile", Fault::cutBody(50'000), 2);

    EXPECT_EQ(download(*file, received), Failed);
    EXPECT_EQ(file->getCloudError(), HEC_LowLevelNetworkConnectionError);
    EXPECT_EQ(root->download(alwaysSync), Failed);
    EXPECT_EQ(root->getCloudError(), HEC_LowLevelNetworkConnectionError);
}

TEST_F(CloudObject, IsStoredAsIntegrityAroundCipherAroundHeaderAroundCompression)
{
    const std::string blob = downloadFrom(*alice.store, push(alice, L"a.txt", "content")).bytes;
    const auto file = fileOf(alice);
    const Util::IKey& key = *file->getNewestKey(version);

    auto* literal = new ASN1::LiteralDPDecoderFilter(
        new ASN1::CompressedDPDecoderFilter(new CryptoPP::StringSink(received)));
    const CryptoPP::StringSource reader(
        blob, true,
        new ASN1::IntegrityProtectedDPFilter(key,
                                             new ASN1::SymmetricallyEncryptedDPDecoderFilter(key, literal)));

    const ASN1::LiteralDPPacket& header = literal->getPacket();
    EXPECT_EQ(key.getAlgorithmId(), ASN1::SymmetricEncryptionAlgID::AES256);
    EXPECT_EQ(received, "content");
    EXPECT_EQ(FileStats(header.getTime(), header.getNumber(), std::string(asText(header.getHeaderBytes()))),
              statsOf("content"));
}

TEST_F(CloudObject, IsUploadedOnlyUnderAKeyThatIsNewEnoughAndInTheCloud)
{
    const auto root = freshRoot(alice);
    root->addChild(L"a.txt", FileType::File);
    const Uri uri = root->getChildUri(L"a.txt");
    EXPECT_CODE(root->addChild(L"a.txt", FileType::Directory), HEC_DirectoryChildManagementError);
    EXPECT_CODE(root->openChildFile(L"A.txt"), HEC_DirectoryChildManagementError);
    EXPECT_CODE(upload(*root->openChildFile(L"a.txt"), "without a key", version), HEC_SerializableKeyError);

    root->ensureChildKey(uri, version);
    EXPECT_EQ(root->upload(version, SettableCanSyncProvider(false)), HEC_CloudPumpAllError);
    EXPECT_CODE(upload(*root->openChildFile(L"a.txt"), "before its key", version), HEC_SerializableKeyError);

    ASSERT_EQ(root->upload(version, alwaysSync), HEC_NoError);
    root->ensureChildKey(uri, version - 1);
    EXPECT_FALSE(root->isChanged());
    EXPECT_EQ(root->upload(version + 1, alwaysSync), HEC_SyncSinkIsNullError);
    EXPECT_FALSE(upload(*root->openChildFile(L"a.txt"), "under an old key", version + 1));
    EXPECT_EQ(downloadFrom(*alice.store, uri).error, HEC_CloudUriNeverExisted);
}

TEST_F(CloudObject, EncryptsAnUploadOnlyUnderAFullKeyWhateverKeyAWriterPlanted)
{
    constexpr int highest = 0x7fffffff;
    const std::unique_ptr<Util::IKey> planted[] = {
        std::make_unique<Util::NoEncryptionKey>(highest),
        std::make_unique<Util::AES256Key>(SecByteBlock(), highest),
        std::make_unique<Util::AES256Key>(randomBytes(Util::symmetricKeySize / 2), static_cast<int>(version)),
    };
    const Uri uri = push(alice, L"a.txt", "first");
    for (const auto& key : planted) {
        const auto root = freshRoot(bob);
        HighLevel::SerializableMetadata entry = root->getChildMetadata(uri);
        Util::addKey(entry.keys, key->clone());
        const_cast<HighLevel::DirectoryMemento&>(root->getChildren()).add(entry);
        ASSERT_EQ(root->upload(version, alwaysSync), HEC_NoError);

        const std::string content = noise(1000);
        push(alice, L"a.txt", content);

        try {
            CryptoPP::StringSource(
                downloadFrom(*alice.store, uri).bytes, true,
                new ASN1::IntegrityProtectedDPFilter(*key, new ASN1::SymmetricallyEncryptedDPDecoderFilter(
                                                               *key, new CryptoPP::StringSink(received))));
            ADD_FAILURE() << "The planted key opens the upload.";
        } catch (const std::exception&) {
        }
        const auto file = fileOf(bob);
        const Util::IKey* used = file->getNewestKey(version);
        ASSERT_NE(used, nullptr);
        EXPECT_TRUE(Util::isFullAES256Key(*used));
        EXPECT_FALSE(used->equals(*key));
        EXPECT_EQ(download(*fileOf(bob), received), Downloaded);
        EXPECT_EQ(received, content);
    }
}

TEST_F(CloudObject, NeverLeavesAnEtagInTheLogWithoutItsData)
{
    const Uri uri = push(alice, L"a.txt", "content");
    const auto root = freshRoot(bob);
    const auto file = root->openChildFile(L"a.txt");
    download(*file, received);
    bob.log->deleteSerializable(group.uri());

    const auto crashBeforeTheLastOf = [&](std::size_t writes, const auto& object) {
        bob.log->failAfterWrites(writes - 1);
        EXPECT_CODE(object.saveLocalState(), HEC_LocalLogDatabaseError);
        EXPECT_FALSE(bob.log->loadSerializable(object.getUri())) << object.getPath();
    };
    crashBeforeTheLastOf(2, *file);
    crashBeforeTheLastOf(2, *root);
    crashBeforeTheLastOf(3, *bob.group);

    EXPECT_EQ(bob.group->openRootDirectoryLocked(), nullptr);
    EXPECT_EQ(root->openChildFileByUri(uri, root->loadChildRecords(root->listChildren()))->getLastKnownEtag(),
              invalidMarker);
}

TEST_F(CloudObject, ReportsProgressOfASlowTransfer)
{
    push(alice, L"a.txt", noise(40'000));
    const auto file = fileOf(bob);
    std::vector<std::tuple<std::wstring, SyncActionType, std::wstring, float, std::wstring>> reports;
    const boost::signals2::scoped_connection connection = syncActionSignal.connect(
        [&](auto& caption, FileType, SyncActionType action, auto& path, float progress, auto& caskel, bool,
            bool) { reports.emplace_back(caption, action, path, progress, caskel); });
    const CanSyncFunction slowAtFirst([&] {
        return !reports.empty() || eventually([start = std::chrono::steady_clock::now()] {
            return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500);
        });
    });

    file->downloadHeader(alwaysSync, std::make_unique<CryptoPP::StringSink>(received));
    EXPECT_EQ(file->downloadContent(slowAtFirst, 40'000, L"Getting", L"caskel"), Downloaded);

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::tuple(L"Getting", SyncActionType::Download, L"/a.txt", 0.25F, L"caskel"));
}

} // namespace
} // namespace Halmora::Testing
