/*
 * Times transfers to and from a service over loopback HTTPS. The small row lets a `CloudFile` and
 * a bare libcurl client take turns with the same content and compares their best times. The large
 * row sets the speed of one upload and one download against the cap. Both build an `Account`
 * first, which brings the service, its user and the store.
 */
#include "CloudFile.h"
#include "Content.h"
#include "LowLevel/Http/CurlCredentials.h"
#include "LowLevel/Http/Pacing.h"
#include "Rows.h"
#include "support/LowLevel/StoreCalls.h"
#include "support/LowLevel/TestService.h"

namespace Halmora::Bench {
namespace {

using namespace LowLevel::Impl;

constexpr std::size_t smallFileSize = 4 * kibibyte;
constexpr double smallLimit = 2;
constexpr int smallRuns = 100;

constexpr std::size_t largeFileSize = 4 * mebibyte;
constexpr double leastPercentOfCap = 90;
/// A transfer may start or end with one burst.
constexpr double mostPercentOfCap = 105;

constexpr unsigned keyBits = 2048;

/// A user of the loopback service, with the cap in force.
struct Account {
    // The body runs after the members are built, so the directory that `file` uploads is already
    // up when the pacing goes back to its default value.
    Account() { pacing = {}; }

    // The order of the members matters: the credentials come from the service, the store needs
    // both, and `file` is given the store.
    Testing::TestService service;
    const Loopback::Credentials credentials =
        service.addUser(StringHelper::toUtf8(Testing::TestGroup::ownerEmail), keyBits);
    const std::shared_ptr<LowLevel::ILowLevelFileSystem> store = service.storeFor(credentials);
    // The user's name is ignored, and each call gets the same store.
    CloudFile file{[this](const std::wstring&) { return store; }};
};

/// Plain libcurl, with a new connection for each request and no cap. Its certificates are parsed only once.
class BareClient {
public:
    explicit BareClient(const Account& account)
        : host(account.service.host()),
          share(StringHelper::toUtf8(Testing::newShareIn(*account.store).path)),
          authority(toBytes(account.service.serverCaPem())),
          certificate(toBytes(account.credentials.certificatePem), toBytes(account.credentials.privateKeyPem))
    {}

    void upload(int object, const std::string& content)
    {
        // The number of the run names the object, so a later run doesn't meet an object of an
        // earlier one.
        request("uploadfile/" + share + '/' + std::to_string(object) + "?etag=", &content);
    }

    void download(int object)
    {
        // The object must have been uploaded under the same number before. If the service answers
        // with an HTTP error, CURLOPT_FAILONERROR makes the request fail and `require` throws.
        request("downloadfile/" + share + '/' + std::to_string(object) + "?version=0&etag=", nullptr);
    }

private:
    static CURLcode installCertificates(CURL*, void* context, void* client)
    {
        // libcurl calls this while it sets up TLS and passes the client that CURLOPT_SSL_CTX_DATA
        // named. A result other than CURLE_OK ends the request, so the client's certificate is
        // installed only if the authority was accepted.
        const auto& self = *static_cast<const BareClient*>(client);
        const CURLcode result = self.authority.applyToSslCtx(static_cast<SSL_CTX*>(context));
        return result == CURLE_OK ? self.certificate.applyToSslCtx(static_cast<SSL_CTX*>(context)) : result;
    }

    // Must return the full count, since libcurl takes a smaller one for a write error and stops
    // the transfer. The unit size, the second argument, is 1, so the third is the number of bytes.
    static std::size_t dropBody(char*, std::size_t, std::size_t size, void*) { return size; }

    void request(const std::string& call, const std::string* body)
    {
        const Owned<CURL, curl_easy_cleanup> curl(curl_easy_init());
        const Owned<curl_slist, curl_slist_free_all> headers(
            curl_slist_append(nullptr, "Content-Type: application/octet-stream"));
        curl_easy_setopt(curl.get(), CURLOPT_URL, ("https://" + host + "/v1/" + call).c_str());
        // Without these two nulls libcurl would load its default CA certificates for each new
        // connection, and the baseline would pay for that.
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_CTX_FUNCTION, installCertificates);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_CTX_DATA, this);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, dropBody);
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        if (body) {
            curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
            // libcurl keeps the pointer and makes no copy, so the body must live until the request
            // has been performed. The size has to be given as well, because random content can
            // contain zero bytes.
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        }
        require(curl_easy_perform(curl.get()) == CURLE_OK, "the service answers " + call);
    }

    const std::string host;
    const std::string share;
    const CurlServerCertAuthorityData authority;
    const CurlClientCertData certificate;
};

void reportSpeed(Report& report, const std::string& name, const Work& transfer)
{
    const double speed = largeFileSize / wallSeconds(transfer);
    // Too fast is a miss as well as too slow. With a cap of 1 MiB/s, for example, the 4 MiB would
    // have to take between about 3.81 and 4.44 seconds: 4.2 seconds give 95.2 % and hold, 3.5
    // seconds give 114.3 % and don't.
    const double percent = 100 * speed / maxBytesPerSecond;
    const auto shown = [](double bytesPerSecond) { return figure(bytesPerSecond / kibibyte, 0, " KiB/s"); };
    report.add({name, shown(speed), shown(maxBytesPerSecond), figure(percent, 1, " %"),
                figure(leastPercentOfCap, 0, " to ") + figure(mostPercentOfCap, 0, " %")},
               percent >= leastPercentOfCap && percent <= mostPercentOfCap);
}

} // namespace

void measureSmallTransfer(Report& report)
{
    Account account;
    BareClient bare(account);
    const std::string content = randomContent(smallFileSize);

    Comparison up, down;
    for (int run = 0; run < smallRuns; ++run) {
        // Both sides take turns within a run, so a slow spell of the machine tends to hit both.
        // The downloads below fetch what these uploads have just stored.
        up.keepBest({wallSeconds([&] { account.file.upload(content); }),
                     wallSeconds([&] { bare.upload(run, content); })});
        down.keepBest(
            {wallSeconds([&] { account.file.download(); }), wallSeconds([&] { bare.download(run); })});
    }
    report.addRatio("up", up, smallLimit);
    report.addRatio("down", down, smallLimit);
}

void measureLargeTransfer(Report& report)
{
    Account account;
    const std::string content = randomContent(largeFileSize);
    // The upload comes first because the download fetches what it has stored.
    reportSpeed(report, "up", [&] { account.file.upload(content); });
    reportSpeed(report, "down", [&] { account.file.download(); });
}

} // namespace Halmora::Bench
