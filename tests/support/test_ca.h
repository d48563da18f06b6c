// A throw-away certificate authority for TLS tests, made at test time with the
// openssl command line in a temporary folder (removed again by the
// destructor): the CA, and a server certificate for 127.0.0.1 and localhost
// signed by it.  Point SSL_CERT_FILE at caFile() to trust it.
//
//   zebnet::testing::TestCa ca;
//   zebnet::testing::Nginx server({.root = dir, .certFile = ca.certFile(),
//                                  .keyFile = ca.keyFile()});
#pragma once

#include <string>

namespace zebnet::testing {

class TestCa {
 public:
  struct Issued {
    std::string certFile;
    std::string keyFile;
  };

  // Whether the openssl command can be run.
  [[nodiscard]] static bool available();

  // Throws std::runtime_error (with openssl's output) when a step fails.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  [[nodiscard]] const std::string& folder() const noexcept { return folder_; }
  [[nodiscard]] const std::string& caFile() const noexcept { return caFile_; }
  // The server certificate and key for IP 127.0.0.1 and DNS localhost.
  [[nodiscard]] const std::string& certFile() const noexcept { return server_.certFile; }
  [[nodiscard]] const std::string& keyFile() const noexcept { return server_.keyFile; }

  // Another server certificate signed by this CA, for exactly the names in
  // subjectAltNames (openssl's form: "DNS:other.example,IP:10.0.0.1").
  [[nodiscard]] Issued issue(const std::string& name, const std::string& subjectAltNames);

  // Like issue, but valid only from notBefore to notAfter (openssl's form,
  // "YYYYMMDDHHMMSSZ"): past dates make an expired certificate, future ones a
  // certificate not yet valid.  Made with openssl ca, as openssl x509 takes
  // no dates of its own and no negative -days.
  [[nodiscard]] Issued issueDated(const std::string& name, const std::string& subjectAltNames,
                                  const std::string& notBefore, const std::string& notAfter);

 private:
  // The key and signing request of name, with its extensions file.
  struct Request {
    Issued issued;
    std::string csr;
    std::string extensions;
  };
  [[nodiscard]] Request request(const std::string& name, const std::string& subjectAltNames);

  std::string folder_;
  std::string caFile_;
  std::string caKey_;
  Issued server_;
};

}  // namespace zebnet::testing
