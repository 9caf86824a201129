/*
 * Generates a P-256 key and a self-signed X.509 v3 certificate for localhost with OpenSSL, then
 * writes both as PEM files into a folder. Every OpenSSL object and FILE is held in a unique_ptr
 * whose deleter calls the matching free or close function, so a throw from any Check releases what
 * was built so far. The one certificate is written twice, as cert.pex and root.pex, so it serves
 * both as the server's certificate and as the authority a client trusts. The key goes to key.pex
 * unencrypted.
 */
#include "TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace labelkite::test {
namespace {

// The free function is a non-type template parameter, so each alias gets a stateless deleter type.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A failed step throws a message such as "test certificate: signing failed".
void Check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject, and no config database is given, so extension
  // values must be complete inline strings.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  // X509_add_ext stores its own copy, so the local extension is freed either way; -1 appends it at
  // the end.
  Check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "adding an extension");
}

FilePtr OpenForWriting(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("test certificate: cannot write " + path.string());
  return file;
}

}  // namespace

void WriteSelfSignedCertificate(const std::filesystem::path& folder) {
  const KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "generating the key");

  const CertPtr cert(X509_new());
  Check(cert != nullptr, "creating the certificate");
  // Versions are zero-based, so 2 means X.509 v3, which the extensions require.
  Check(X509_set_version(cert.get(), 2) == 1, "setting the version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "setting the serial number");
  // Validity runs from one hour before now to 30 days after (86400 × 30 = 2,592,000 s). Starting
  // an hour early tolerates small clock differences.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "setting not-before");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30) != nullptr, "setting not-after");
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "setting the public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1,
        "setting the subject");
  Check(X509_set_issuer_name(cert.get(), name) == 1, "setting the issuer");
  // CA:TRUE lets the same certificate act as its own trusted root in root.pex.
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  for (const char* file : {"cert.pex", "root.pex"}) {
    const FilePtr out = OpenForWriting(folder / file);
    Check(PEM_write_X509(out.get(), cert.get()) == 1, "writing the certificate");
  }
  const FilePtr out = OpenForWriting(folder / "key.pex");
  // Null cipher and no password write the key unencrypted, so the server can load it without a
  // passphrase.
  Check(PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
}

}  // namespace labelkite::test
