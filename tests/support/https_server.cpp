/*
 * Builds a throw-away certificate chain with the openssl command and runs a Python HTTPS server on
 * it as a child process. The constructor writes the certificates into the object's temporary
 * directory, starts the script with their paths and reads back the port that url() then uses.
 * Requests come back through a log file in the same directory, which requests() parses afresh at
 * each call.
 */
#include "support/https_server.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/spawn.h"

namespace lorvey::test {

namespace {

// A program that could not be run has no captured stderr, so the message then takes the spawn
// error instead.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.err = ChildOutput::capture;
  options.timeout = std::chrono::seconds(30);
  auto run = spawn_program(argv, options);
  if (!run || run->exit_code != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed: " + (run ? run->err : run.error()));
  }
}

}  // namespace

void make_test_ca(const std::filesystem::path& dir, bool leaf) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Lorvey Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  if (!leaf) return;
  {
    // The inner block closes the stream, so the text is on disk before openssl reads the file.
    std::ofstream ext(p("leaf.ext"));
    // Clients check an address in a URL against the IP entries of subjectAltName, so the CN alone
    // would not match 127.0.0.1.
    ext << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
           "subjectAltName=IP:127.0.0.1\n";
  }
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           p("leaf.key"), "-out", p("leaf.csr"), "-subj", "/CN=127.0.0.1"});
  openssl({"x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial", "-out",
           p("leaf.pem"), "-days", "2", "-extfile", p("leaf.ext")});
}

TestHttpsServer::TestHttpsServer() {
  make_test_ca(dir_.path(), true);
  const std::string script = std::string(LORVEY_SOURCE_DIR) + "/tests/support/https_server.py";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", script, (dir_ / "leaf.pem").string(), (dir_ / "leaf.key").string(),
                               (dir_ / "requests.log").string()});
  auto port = process_->read_line();
  if (!port || port->empty()) throw std::runtime_error("the test HTTPS server did not start");
  port_ = *port;
}

// Members are destroyed in reverse order, so process_ goes before dir_, which holds its
// certificate, key and log.
TestHttpsServer::~TestHttpsServer() = default;

std::string TestHttpsServer::url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }

std::string TestHttpsServer::ca_file() const { return (dir_ / "ca.pem").string(); }

std::string TestHttpsServer::Logged::header(const std::string& name) const {
  // The match is exact and the first one wins; names are logged in lower case, so ask for "host",
  // not "Host".
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

std::vector<TestHttpsServer::Logged> TestHttpsServer::requests() const {
  std::vector<Logged> out;
  std::ifstream log(dir_ / "requests.log");
  std::string line;
  while (std::getline(log, line)) {
    // "> GET /a" starts an entry with method GET and path /a; the "name: value" lines after it
    // belong to that entry, split at the first ": ".
    if (line.rfind("> ", 0) == 0) {
      Logged entry;
      std::istringstream head(line.substr(2));
      head >> entry.method >> entry.path;
      out.push_back(std::move(entry));
    } else if (!line.empty() && !out.empty()) {
      const auto colon = line.find(": ");
      if (colon != std::string::npos) out.back().headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  return out;
}

}  // namespace lorvey::test
