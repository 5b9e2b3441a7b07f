#include "HighLevel/UserIdentityEntry.h"

#include "support/ICA/TestUsers.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

using HighLevel::UserIdentityEntry;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(UserIdentityEntry, GetsTheTicketThatItsGrantorMayGive)
{
    constexpr int noTicket = -1;
    constexpr int unchanged = 0;
    const struct {
        FilePermissionType wanted;
        byte grantorLevel;
        HalmoraErrorCode error;
        int level;
        FilePermissionType held;
    } cases[] = {{FPT_Reader, 0, HEC_NoError, noTicket, FPT_Reader},
                 {FPT_Editor, 7, HEC_NoError, 255, FPT_Editor},
                 {FPT_Manager, 0, HEC_NoError, 1, FPT_Manager},
                 {FPT_Manager, 254, HEC_NoError, 255, FPT_Editor},
                 {FPT_Reader, 255, HEC_UserIdentityEntryCantInviteWithEditorPerm, unchanged, FPT_Owner},
                 {FPT_Owner, 0, HEC_UserIdentityEntryCantAddOwner, unchanged, FPT_Owner},
                 {FPT_None, 0, HEC_UserIdentityEntryUnknownPermission, unchanged, FPT_Owner}};

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wanted << " from level " << int{c.grantorLevel});
        UserIdentityEntry entry;
        entry.initWriteTicket();
        EXPECT_CODE(entry.setPermission(c.wanted, c.grantorLevel), c.error);
        EXPECT_EQ(entry.writeTicket ? entry.writeTicket->level : noTicket, c.level);
        EXPECT_EQ(entry.getPermission(), c.held);
    }
}

TEST(UserIdentityEntry, HasTheseBytes)
{
    const auto recordEndingIn = [](std::string_view end) {
        const SecByteBlock time = concatenate({fromHex("1813"), toBytes("20231114221320.000Z")});
        const SecByteBlock content =
            concatenate({fromHex("0C0165"), ASN1::toDer(testUser(L"bob@example.com").agreement.certificate),
                         fromHex("0C066B3A2F2F2F67"),
                         fromHex("FF331A FF210A 0C05623A2F2F2F 0C0175 FF210A 0C05613A2F2F2F 0C0176"),
                         fromHex("FF222A"), time, time, fromHex(end)});
        CryptoPP::ByteQueue bytes;
        ASN1::encodeRecord(bytes, Tag::UserIdentityEntry,
                           [&](BufferedTransformation& record) { record.Put(content, content.size()); });
        return takeAll(bytes);
    };
    const auto read = [&](std::string_view end) {
        UserIdentityEntry entry;
        ASN1::fromDer(recordEndingIn(end), entry);
        return entry;
    };

    const UserIdentityEntry manager = read("FF3404 020200C8");
    EXPECT_EQ(manager.email, L"e");
    EXPECT_EQ(manager.groupUri, Uri(L"k:///g"));
    EXPECT_EQ(manager.cloudAccounts, (ICA::CloudAccounts{{Uri(L"b:///"), L"u"}, {Uri(L"a:///"), L"v"}}));
    EXPECT_EQ(manager.validity.notAfter, 1'700'000'000);
    EXPECT_EQ(manager.writeTicket.value().level, 200);
    EXPECT_EQ(ASN1::toDer(manager), recordEndingIn("FF3404 020200C8"));

    const UserIdentityEntry reader = read("3008 3006 06012A 040100");
    EXPECT_EQ(reader.getPermission(), FPT_Reader);
    EXPECT_EQ(ASN1::toDer(reader), recordEndingIn(""));

    EXPECT_THAT([&] { read("300B 3009 06012A 0101FF 040100"); },
                ThrowsMessage<ASN1::BERDecodeErr>(
                    StrEq("An unknown extension is included in the User Identity Entry.")));
    EXPECT_THROW(read("FF3404 02020100"), ASN1::BERDecodeErr) << "level 256 must not become the owner's";
}

} // namespace
} // namespace Halmora::Testing
