/*
 * Reads certificates, revocation lists and keys from PEM text in memory. Each reading function
 * sets up a short-lived PemReader and hands it the OpenSSL function for the wanted kind; the
 * reader takes either the next object or all up to the end of the text.
 */
#include "LowLevel/Http/Pem.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace Halmora::LowLevel::Impl {

namespace {

class PemReader {
public:
    // The BIO reads the caller's bytes in place, so pem has to outlive the reader; the passphrase
    // is copied.
    explicit PemReader(const SecByteBlock& pem, const SecByteBlock& passphrase = SecByteBlock())
        : text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))), passphrase(passphrase)
    {}

    /// Always passes the password callback: without one, OpenSSL would ask at the host program's terminal.
    template <class Pointer, class Read>
    Pointer next(Read read)
    {
        Pointer object(text ? read(text.get(), nullptr, copyPassphrase, &passphrase) : nullptr);
        ERR_clear_error();
        return object;
    }

    template <class Pointer, class Read>
    std::vector<Pointer> all(Read read)
    {
        std::vector<Pointer> objects;
        // A null object doesn't end the loop: a certificate that fails to decode is left out, and
        // reading goes on behind it.
        while (text && !BIO_eof(text.get())) {
            if (Pointer object = next<Pointer>(read))
                objects.push_back(std::move(object));
        }
        return objects;
    }

private:
    Owned<BIO, BIO_free> text;
    SecByteBlock passphrase;
};

} // namespace

X509Pointer readFirstCertificate(const SecByteBlock& pem)
{
    return PemReader(pem).next<X509Pointer>(PEM_read_bio_X509);
}

std::vector<X509Pointer> readCertificates(const SecByteBlock& pem)
{
    return PemReader(pem).all<X509Pointer>(PEM_read_bio_X509);
}

std::vector<CrlPointer> readCrls(const SecByteBlock& pem)
{
    return PemReader(pem).all<CrlPointer>(PEM_read_bio_X509_CRL);
}

KeyPointer readPublicKey(const SecByteBlock& pem)
{
    return PemReader(pem).next<KeyPointer>(PEM_read_bio_PUBKEY);
}

KeyPointer readRsaPrivateKey(const SecByteBlock& pem, const SecByteBlock& passphrase)
{
    KeyPointer key = PemReader(pem, passphrase).next<KeyPointer>(PEM_read_bio_PrivateKey);
    // A key of another kind, such as an EC key, is freed here and null is returned.
    return key && EVP_PKEY_is_a(key.get(), "RSA") ? std::move(key) : nullptr;
}

int copyPassphrase(char* buffer, int size, int /*writing*/, void* passphrase)
{
    if (size < 1)
        return 0;
    const std::string_view text = asText(*static_cast<const SecByteBlock*>(passphrase));
    // One byte is kept for the terminator: with a size of 8, a passphrase of 10 bytes is cut to 7.
    // A size of 0 would wrap here, hence the check above.
    const std::size_t copied = text.copy(buffer, static_cast<std::size_t>(size) - 1);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}

} // namespace Halmora::LowLevel::Impl
