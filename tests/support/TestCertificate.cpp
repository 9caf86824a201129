/*
 * Builds a self-signed certificate in memory with OpenSSL and writes it and its key as PEM files.
 * MakeSelfSigned generates a P-256 key, fills in the certificate's fields and extensions, and
 * signs the certificate with that same key. The two public functions then pass the result to
 * WriteCertificate and WriteKey. Each OpenSSL object and FILE is held by a unique_ptr with a small
 * deleter, so a Check that throws partway still frees whatever was already made. Every failing
 * step surfaces as std::runtime_error naming that step.
 */
#include "tests/support/TestCertificate.h"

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

// Turns an OpenSSL free function, given as a template argument, into a unique_ptr deleter, so each
// owned type below needs only a one-line alias.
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

void Check(bool ok, const std::string& step) {
  if (!ok) throw std::runtime_error("test certificate: " + step + " failed");
}

// The context names the certificate as both issuer and subject, as a self-signed certificate is.
// The local ExtensionPtr frees the made extension on return, whether or not X509_add_ext
// succeeded; -1 appends it after any extensions already present.
void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  Check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1,
        "adding the extension " + value);
}

FilePtr OpenForWriting(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("test certificate: cannot write " + path.string());
  return file;
}

struct Certificate {
  KeyPtr key;
  CertPtr cert;
};

Certificate MakeSelfSigned(const CertificateOptions& options) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "generating the key");

  CertPtr cert(X509_new());
  Check(cert != nullptr, "creating the certificate");
  // Version field 2 means X.509 v3, the version that permits the extensions added below.
  Check(X509_set_version(cert.get(), 2) == 1, "setting the version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "setting the serial number");
  // Not-before lies 3600 s, one hour, in the past, which tolerates a verifier whose clock is up to
  // an hour behind. Not-after is 86400 × 30 = 2,592,000 s, thirty days ahead.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "setting not-before");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30) != nullptr, "setting not-after");
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "setting the public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1, -1,
                                   0) == 1,
        "setting the subject");
  // The issuer is the subject name just filled in, which is what makes the certificate
  // self-signed.
  Check(X509_set_issuer_name(cert.get(), name) == 1, "setting the issuer");
  AddExtension(cert.get(), NID_basic_constraints,
               options.certificateAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // An empty subjectAltName adds no extension at all, leaving only the common name.
  if (!options.subjectAltName.empty()) AddExtension(cert.get(), NID_subject_alt_name, options.subjectAltName);
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");
  return {std::move(key), std::move(cert)};
}

void WriteCertificate(const std::filesystem::path& file, X509* cert) {
  const FilePtr out = OpenForWriting(file);
  Check(PEM_write_X509(out.get(), cert) == 1, "writing the certificate");
}

void WriteKey(const std::filesystem::path& file, EVP_PKEY* key) {
  const FilePtr out = OpenForWriting(file);
  Check(PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing the key");
}

}  // namespace

void WriteSelfSignedCertificate(const std::filesystem::path& certificateFile,
                                const std::filesystem::path& keyFile, const CertificateOptions& options) {
  const Certificate made = MakeSelfSigned(options);
  WriteCertificate(certificateFile, made.cert.get());
  WriteKey(keyFile, made.key.get());
}

void WriteSelfSignedCertificate(const std::filesystem::path& folder) {
  const Certificate made = MakeSelfSigned(CertificateOptions{});
  WriteCertificate(folder / "cert.pex", made.cert.get());
  WriteCertificate(folder / "root.pex", made.cert.get());
  WriteKey(folder / "key.pex", made.key.get());
}

}  // namespace labelkite::test
