// The client's certificate check, against cpp-httplib's TLS server, which needs OpenSSL.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/http.hpp"
#include "support/loopback_server.hpp"

namespace studvane::http {
namespace {

using support::LoopbackServer;

// A self-signed certificate for 127.0.0.1, made in memory.
std::pair<X509*, EVP_PKEY*> self_signed_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  return {cert, key};
}

TEST(HttpsClient, RefusesAnUntrustedCertificate) {
  auto [cert, key] = self_signed_certificate();
  LoopbackServer server(std::make_unique<httplib::SSLServer>(cert, key), "https");
  server.server().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("should not be read", "text/plain");
  });
  server.start();
  auto client = Client::create({});
  ASSERT_TRUE(client) << client.error();
  auto response = client->get(server.url("/secret"));
  server.stop();
  X509_free(cert);
  EVP_PKEY_free(key);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
}

}  // namespace
}  // namespace studvane::http
