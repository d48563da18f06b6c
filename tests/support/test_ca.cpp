/*
 * Builds a small certificate authority by running the openssl command line, with its files in one
 * temporary folder. The constructor makes the self-signed CA and then uses issue() for the default
 * server certificate, so the CA files must exist before anything is issued. Both issuing methods
 * start from request(), which writes a key, a signing request and an extensions file, and then
 * sign with the CA key. Each step goes through mustRun(), which turns a non-zero exit into an
 * exception carrying the log.
 */
#include "test_ca.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace zebnet::testing {
namespace {

constexpr const char* kOpenssl = "openssl";

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs openssl with args, its output going to logPath; the exit status, or
// -1 when it could not be started.
int runOpenssl(const std::vector<std::string>& args, const std::string& logPath) {
  std::vector<std::string> words{kOpenssl};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Appending keeps the output of earlier steps, so a failure message shows the whole sequence and
  // not just the last command.
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With an empty stdin, an unexpected prompt meets end of file and cannot hang the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, kOpenssl, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal also gives -1. Callers compare with 0, so each kind of failure looks
  // the same to them.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// args must not be empty: its first word, the openssl subcommand, names the failed step in the
// message.
void mustRun(const std::vector<std::string>& args, const std::string& logPath) {
  if (runOpenssl(args, logPath) != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed:\n" + readAll(logPath));
  }
}

// P-256 keys: quick to make, accepted by every TLS library.
std::vector<std::string> newKeyArgs(const std::string& keyFile) {
  // The -nodes option leaves the key unencrypted, so neither openssl nor a server loading it asks
  // for a passphrase.
  return {"-newkey", "ec",      "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes",  "-keyout", keyFile};
}

}  // namespace

bool TestCa::available() { return runOpenssl({"version"}, "/dev/null") == 0; }

TestCa::TestCa() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zebnet-ca-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  caFile_ = folder_ + "/ca.pem";
  caKey_ = folder_ + "/ca.key";
  const std::string log = folder_ + "/openssl.log";
  std::vector<std::string> args{"req", "-x509"};
  for (std::string& word : newKeyArgs(caKey_)) args.push_back(std::move(word));
  // Marks the certificate as a CA that may sign others; verifiers refuse a chain whose issuer
  // lacks this. The list ends in -out, so the file name must be the next word added.
  for (const char* word :
       {"-days", "2", "-subj", "/CN=zebnet test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out"}) {
    args.emplace_back(word);
  }
  args.push_back(caFile_);
  try {
    mustRun(args, log);
    server_ = issue("server", "IP:127.0.0.1,DNS:localhost");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here
    // before the error is passed on.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

TestCa::~TestCa() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

TestCa::Request TestCa::request(const std::string& name, const std::string& subjectAltNames) {
  Request made{{folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"},
               folder_ + "/" + name + ".csr",
               folder_ + "/" + name + ".ext"};
  {
    // The extensions are kept in a file because the signing commands are given them through
    // -extfile, not through the request. The block closes the stream, so the file is complete
    // before openssl reads it.
    std::ofstream ext(made.extensions);
    ext << "subjectAltName=" << subjectAltNames << "\n"
        << "basicConstraints=critical,CA:FALSE\n"
        << "keyUsage=critical,digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\n";
  }
  std::vector<std::string> args{"req"};
  for (std::string& word : newKeyArgs(made.issued.keyFile)) args.push_back(std::move(word));
  for (const std::string& word :
       {std::string("-subj"), "/CN=" + name, std::string("-out"), made.csr}) {
    args.push_back(word);
  }
  mustRun(args, folder_ + "/openssl.log");
  return made;
}

TestCa::Issued TestCa::issue(const std::string& name, const std::string& subjectAltNames) {
  const Request made = request(name, subjectAltNames);
  // The -CAcreateserial option makes the CA's serial number file if there is none yet, so the
  // first certificate needs no special setup.
  mustRun({"x509", "-req", "-in", made.csr, "-CA", caFile_, "-CAkey", caKey_, "-CAcreateserial",
           "-days", "2", "-extfile", made.extensions, "-out", made.issued.certFile},
          folder_ + "/openssl.log");
  return made.issued;
}

TestCa::Issued TestCa::issueDated(const std::string& name, const std::string& subjectAltNames,
                                  const std::string& notBefore, const std::string& notAfter) {
  const Request made = request(name, subjectAltNames);
  // openssl ca keeps a database of what it issued; each certificate gets a
  // folder of its own so that names may repeat.
  const std::string work = folder_ + "/" + name + ".ca";
  std::filesystem::create_directory(work);
  // openssl ca expects its database to exist, even if empty, and a serial number to start from.
  // Each temporary stream is closed at the end of its statement, so the files are on hand when
  // openssl runs.
  std::ofstream(work + "/index.txt").close();
  std::ofstream(work + "/serial") << "01\n";
  // The policy asks only for a common name, which is all that request() puts in the subject.
  std::ofstream(work + "/ca.cnf") << "[ca]\ndefault_ca = test_ca\n"
                                  << "[test_ca]\ndatabase = " << work << "/index.txt\n"
                                  << "new_certs_dir = " << work << "\n"
                                  << "serial = " << work << "/serial\n"
                                  << "default_md = sha256\npolicy = any\n"
                                  << "unique_subject = no\n"
                                  << "[any]\ncommonName = supplied\n";
  // The -batch option skips the confirmation questions, which could not be answered with stdin
  // empty. With -notext the output holds just the PEM certificate, without a readable dump before
  // it.
  mustRun({"ca", "-batch", "-notext", "-config", work + "/ca.cnf", "-cert", caFile_, "-keyfile",
           caKey_, "-in", made.csr, "-startdate", notBefore, "-enddate", notAfter, "-extfile",
           made.extensions, "-out", made.issued.certFile},
          folder_ + "/openssl.log");
  return made.issued;
}

}  // namespace zebnet::testing
