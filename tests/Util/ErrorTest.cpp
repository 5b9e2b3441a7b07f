/*
 * Pins down how coded errors behave when they are thrown, nested and printed. HALMORA_ERROR gives
 * an error whose class depends on its code, and the tests extend such errors through chained calls
 * before they throw or print them. The last test covers the table that turns cloud results into
 * codes.
 */
#include "Util/Uri.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

TEST(Errors, ChainedCallsKeepTheClassOfTheCode)
{
    // Each chained call must return the derived class, since throw goes by the static type of its
    // operand: a call that returned the base would throw the base, and a handler for the one code
    // would miss it.
    const auto raise = [] {
        throw HALMORA_ERROR(HEC_CloudBadUri)
            .addParameter("Uri", emptyUri)
            .setChild({})
            .setParameter("Key", L"x");
    };
    EXPECT_THROW(raise(), T_DerivedHalmoraError<HEC_CloudBadUri>);
    EXPECT_THROW(raise(), CodedError);
    EXPECT_THROW(throw HALMORA_ERROR(HEC_MessageHandlingError).appendChildCopy({}),
                 T_DerivedHalmoraError<212>);
    EXPECT_THROW(throw HALMORA_ERROR(HEC_MessageTransactionError), CompositeError);
}

TEST(Errors, TheTextFormNestsCausesAndSortsParameters)
{
    HalmoraError error(7, "a.cpp", HEC_PossibleDeadlockError);
    error.addParameter("Uri", Uri(L"s:///\u00E9")).addParameter("Count", 12345u);
    error.setChild({}).setChild({9, "b.cpp", HEC_IntegrityPacketPutAfterEnd});

    EXPECT_EQ(error.toString(), "@@{HEC_PossibleDeadlockError@@#a.cpp@@#7@@#"
                                "error (code 214, name HEC_PossibleDeadlockError): Possible deadlock!"
                                " with parameters: Count = 12345, Uri = s:///\xC3\xA9, @@#"
                                "@@{error (code 276)@@#b.cpp@@#9@@#error (code 276)@@#@@}@@}");
}

TEST(Errors, TheWideFormSurvivesBytesThatAreNotUtf8)
{
    std::wostringstream stream;
    stream << HalmoraError().addParameter("Name", "caf\xE9");
    EXPECT_THAT(stream.str(), testing::HasSubstr(L"Name = caf\uFFFD, "));
}

TEST(Errors, ACompositeIsNoErrorUntilAStepFails)
{
    auto composite = HALMORA_ERROR(HEC_MessageTransactionError);
    EXPECT_EQ(composite.code, HEC_NoError);
    EXPECT_EQ(HalmoraError(composite).setChild({}).code, HEC_UnknownError);

    // The second call copies the composite when it already holds the first child, so children[1]
    // has that child as its own and the nesting ends there.
    composite.appendChildCopy(HALMORA_ERROR(HEC_CloudBadUri)).appendChildCopy(composite);
    EXPECT_EQ(composite.code, HEC_MessageTransactionError);
    ASSERT_EQ(composite.children.size(), 2u);
    EXPECT_EQ(composite.children[1].children.at(0).code, HEC_CloudBadUri);
}

TEST(Errors, CloudResultsConvertByTheirNumbers)
{
    const int codes[] = {0, 106, 197, 107, 108, 109, 110, 111, 112, 199, 113, 114, 116, 117, 198, 118};
    // The type is the index into the table, so type 2 must give 197, and 16, the first beyond it,
    // must fail.
    for (int type = 0; type < 16; ++type)
        EXPECT_EQ(int(cloudErrorToCode(CloudErrorType(type))), codes[type]);
    EXPECT_CODE(cloudErrorToCode(CloudErrorType(16)), HEC_InvalidCloudErrorTypeKelErrConversion);
}

} // namespace
} // namespace Halmora::Testing
