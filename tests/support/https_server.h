#pragma once
// A local HTTPS server for tests (support/https_server.py under
// /usr/bin/python3) with a certificate for 127.0.0.1 from a throw-away CA
// made by openssl for this object alone. See the script for its paths.
//
//   TestHttpsServer server;
//   https_get({.url = server.url("/release/v0.13.0"), .extra_ca_file = server.ca_file()});

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace lorvey::test {

// Makes a CA (ca.pem, ca.key) in `dir`, and with `leaf` also a server
// certificate for 127.0.0.1 signed by it (leaf.pem, leaf.key). Throws
// std::runtime_error when openssl fails.
void make_test_ca(const std::filesystem::path& dir, bool leaf);

class TestHttpsServer {
 public:
  TestHttpsServer();  // throws std::runtime_error when it cannot start
  ~TestHttpsServer();

  std::string url(const std::string& path) const;  // "https://127.0.0.1:PORT" + path
  std::string ca_file() const;                     // the CA that signed the server's certificate

  struct Logged {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string header(const std::string& name) const;         // "" when absent
  };
  std::vector<Logged> requests() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string port_;
};

}  // namespace lorvey::test
