/*
 * Checks a map whose records carry a version and a state, so that copies that changed apart can be
 * merged. The tests play both sides: they take a committed copy as what the service holds, change
 * the local map and merge the copy back, in some cases after a trip through DER as on a restart.
 * After a merge, refreshFlags has to run before isDirty is asked.
 */
#include "Util/MergeableMap.h"

#include "Util/ASN1/ASNObjects.h"
#include "Util/AuthData.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

using ASN1::Asn1SecByteBlock;
using ASN1::Asn1String;
using Map = Util::MergeableMap<Asn1String, Asn1SecByteBlock>;

const Asn1String key = L"a";

Map fromDer(std::string_view hex)
{
    Map map;
    ASN1::fromDer(fromHex(hex), map);
    return map;
}

/// A map with one record under `key`, from the hex of its value, version and state: one octet each.
Map withRecord(const std::string& value, const std::string& version, const std::string& state)
{
    // The lengths are written out for arguments of one octet. State 00 is in step with the
    // service, 01 is new and 02 is a tombstone.
    return fromDer("FF3510 300E 0C0161 3009 0401" + value + "0401" + version + "0A01" + state);
}

// Works on a copy, so the caller's map keeps its states, as it does while an upload is under way.
Map committed(Map map)
{
    map.commit();
    return map;
}

std::string hexOf(const Map& map)
{
    return toHex(ASN1::toDer(map));
}

TEST(MergeableMap, LetsOnlyARecordThatWasNotUploadedBeReplaced)
{
    Map map;
    map.insert(key, toBytes("first"));
    const SecByteBlock firstVersion = map.find(key)->second.version;
    map.insert(key, toBytes("second"));
    EXPECT_NE(map.find(key)->second.version, firstVersion);
    EXPECT_TRUE(map.isDirty());

    map.commit();
    EXPECT_FALSE(map.isDirty());
    EXPECT_CODE(map.insert(key, {}), HEC_MergeableMapImmutableObjectCannotBeReset);
    EXPECT_EQ(asText(map.get(key)), "second");

    map.erase(key);
    // The argument true makes contains count tombstones, which empty, find and get pass over. The
    // tombstone still blocks an insert until a commit drops it.
    EXPECT_TRUE(map.isDirty() && map.empty() && map.contains(key, true));
    EXPECT_EQ(map.find(key), map.end());
    EXPECT_CODE(map.get(key), HEC_MergeableMapKeyNotFound);
    EXPECT_CODE(map.insert(key, {}), HEC_MergeableMapImmutableObjectCannotBeReset);

    map.commit();
    EXPECT_FALSE(map.contains(key, true));
}

TEST(MergeableMap, MergesByStateAndVersion)
{
    // With equal versions a removal made here stands (removed, inStep), while another version from
    // the service wins even over a removal (removed, other). A record that the service lacks stays
    // if it is new, becomes a tombstone if it was in step, and goes if it was a tombstone.
    const Map none, inStep = withRecord("01", "AA", "00"), added = withRecord("01", "AA", "01"),
                    removed = withRecord("01", "AA", "02"), other = withRecord("02", "BB", "00");
    const struct {
        const Map &local, &remote, &result;
    } cases[] = {{none, other, other},    {inStep, other, other},     {added, other, other},
                 {added, inStep, inStep}, {removed, inStep, removed}, {removed, other, other},
                 {inStep, none, removed}, {added, none, added},       {removed, none, none}};

    for (const auto& [local, remote, result] : cases) {
        Map map = local;
        map.merge(remote);
        map.refreshFlags();
        EXPECT_EQ(hexOf(map), hexOf(result)) << hexOf(local) << " with " << hexOf(remote);
        EXPECT_EQ(map.isDirty(), result.isDirty());
    }
}

TEST(MergeableMap, TakesARemoteRecordThatIsNotInStepAndSaysSo)
{
    const LogCapture log;
    Map map = withRecord("01", "AA", "00");
    // A committed copy holds no tombstone, but this one does. It is taken over all the same, so
    // the map looks empty.
    map.merge(withRecord("01", "AA", "02"));
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(log.contains(HEC_MergeableMapMergedRecordIsNotOld));
}

TEST(MergeableMap, KeepsWhatChangedWhileItsCopyWasUploaded)
{
    Map map;
    for (const wchar_t* name : {L"erased", L"replaced", L"untouched"})
        map.insert(name, toBytes("old"));
    // Has to come before the copy is taken and the records change: from here on, erasing even a
    // new record leaves a tombstone.
    map.markPendingMayBeOnService();
    const Map uploaded = committed(map);
    map.erase(L"erased");
    // A plain new record gives way to another version from the service. This one replaces the very
    // copy that was uploaded, and so it has to outlast the merge.
    map.insert(L"replaced", toBytes("new"));

    // The second round is a download of the same copy.
    for (int round = 0; round < 2; ++round) {
        map.merge(uploaded);
        map.refreshFlags();
        EXPECT_FALSE(map.contains(L"erased"));
        EXPECT_TRUE(map.contains(L"erased", true));
        EXPECT_EQ(asText(map.get(L"replaced")), "new");
        EXPECT_EQ(map.find(L"replaced")->second.state, Util::MS_New);
        EXPECT_EQ(map.find(L"untouched")->second.state, Util::MS_Old);
    }

    map.merge(committed(map));
    map.refreshFlags();
    EXPECT_FALSE(map.isDirty());
}

TEST(MergeableMap, LeavesATombstoneOfANewRecordThatMayHaveReachedTheService)
{
    Map map;
    map.insert(L"uploaded", toBytes("old"));
    map.markPendingMayBeOnService();
    const Map uploaded = committed(map);
    map.insert(L"local", toBytes("new"));
    map.erase(L"uploaded");
    // This record was inserted after the mark, so the service can't know it and it goes without a
    // tombstone.
    map.erase(L"local");
    EXPECT_FALSE(map.contains(L"local", true));

    // The upload's answer was lost, and the program starts again from its file.
    Map restarted = fromDer(hexOf(map));
    restarted.merge(uploaded);
    EXPECT_TRUE(restarted.contains(L"uploaded", true));
    EXPECT_FALSE(restarted.contains(L"uploaded"));

    // The file is written before each upload, so what it holds as new may have gone out too.
    Map read = withRecord("01", "AA", "01");
    read.erase(key);
    read.merge(withRecord("01", "AA", "00"));
    EXPECT_EQ(hexOf(read), hexOf(withRecord("01", "AA", "02")));
}

TEST(MergeableMap, ATombstoneKeepsEveryVersionErasedHereAcrossARestart)
{
    Map map;
    map.insert(key, toBytes("first"));
    map.commit();
    const Map first = map;
    map.erase(key);
    // An insert would be refused over a tombstone; replace puts a new record there.
    map.replace(key, toBytes("second"));
    map.markPendingMayBeOnService();
    const Map second = committed(map);
    // The tombstone must now cover both versions, in its DER form too, since either may be what
    // the service holds.
    map.erase(key);

    // Whether the upload of the second reached the service isn't known when the program starts again.
    for (const Map* service : {&first, &second}) {
        Map restarted = fromDer(hexOf(map));
        restarted.merge(*service);
        restarted.refreshFlags();
        EXPECT_FALSE(restarted.contains(key));
        EXPECT_TRUE(restarted.isDirty());
        restarted.merge(committed(restarted));
        EXPECT_FALSE(restarted.contains(key, true));
    }
}

TEST(MergeableMap, WritesItsRecordsInKeyOrder)
{
    EXPECT_EQ(hexOf({}), "FF3500");

    Map map;
    map.insert(L"a", fromHex("0102"));
    // Comes out first although it went in second, since B (42) is below a (61).
    map.insert(L"B", {});
    const auto versionOf = [&](const wchar_t* name) { return toHex(map.find(name)->second.version); };
    EXPECT_EQ(ASN1::toDer(map), fromHex("FF353E 301C 0C0142 3017 0400 0410" + versionOf(L"B") + "0A0101" +
                                        "301E 0C0161 3019 04020102 0410" + versionOf(L"a") + "0A0101"));
}

TEST(MergeableMap, ReadsWhatOtherWritersMayProduce)
{
    const std::string expected = hexOf(withRecord("01", "AA", "01"));
    for (const char* hex : {
             "FF3514 3012 0C0161 300B 040101 0401AA 0A0101 0500 0500",                    // appended fields
             "FF3511 300F 130161 300A 040101 0401AA 0A020001",                            // other forms
             "FF3520 300E0C0161300904010204 01BB0A0100 300E0C0161300904010104 01AA0A0101" // the later wins
         })
        EXPECT_EQ(hexOf(fromDer(hex)), expected) << hex;
    EXPECT_EQ(hexOf(fromDer("FF350F 300D 0C0161 3008 040101 0401AA 0A00")),
              hexOf(withRecord("01", "AA", "00")));

    // These have another outer tag, a record that ends after its key, and a state of 0101, which
    // is 257, where the 0001 above is still 1.
    for (const char* hex : {"FF3400", "FF3505 3003 0C0161", "FF3511 300F 0C0161 300A 040101 0401AA 0A020101"})
        EXPECT_THROW(fromDer(hex), ASN1::BERDecodeErr) << hex;
}

TEST(MergeableMap, ClonesOwnedValuesAndWritesNoNullOne)
{
    Util::MergeableMap<Asn1String, Util::OwnedValue<AuthData>> map;
    map.insert(key, std::make_unique<AuthData>(L"ann", CredentialType::UserAndSecret, L"secret"));
    const auto copy = map;
    // The copy has an AuthData of its own, so a null put here leaves it whole, to be encoded and
    // read back over the null.
    map.insert(key, {});

    EXPECT_CODE(ASN1::toDer(map), HEC_MergeableMapValueIsNull);
    ASN1::fromDer(ASN1::toDer(copy), map);
    EXPECT_EQ(map.get(key)->user, L"ann");
}

} // namespace
} // namespace Halmora::Testing
