/*
 * Builds a throwaway certificate set with the openssl command: a self-signed test authority, three
 * leaves it signs through `openssl ca`, and one self-signed leaf. Every step runs openssl inside
 * the target folder with relative file names, so outputs land there and later steps find earlier
 * ones by name. The chain of && stops at the first failing step, leaving that step's message in
 * `error` and `made` untouched.
 */
#include "support/test_certificates.h"

#include <sys/wait.h>

#include <optional>
#include <vector>

#include "support/child_processes.h"
#include "support/test_text.h"

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

// Runs openssl with `arguments` in `folder`; false with its output in `error`.
bool openssl(const fs::path& folder, std::vector<std::string> arguments, std::string& error) {
  // The program path goes in front, so arguments.at(1) below is the subcommand, such as "req" or
  // "ca".
  arguments.insert(arguments.begin(), "/usr/bin/openssl");
  const fs::path output = folder / "openssl.log";
  // Standard output and error share one log that each call overwrites, so the error text holds
  // only the failing call's output.
  const pid_t pid = start_program(arguments, folder, {.out = output, .err = output});
  // A failed start (negative pid) or a child not done within 30 seconds counts as failure, just
  // like a nonzero exit.
  const std::optional<int> status = pid < 0 ? std::nullopt : wait_for_child(pid, std::chrono::seconds(30));
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
  error = "openssl " + arguments.at(1) + " failed (scripts/setup.sh installs openssl):\n" + read_file(output);
  return false;
}

// A new key and a request for a leaf named `common_name`.
bool key_and_request(const fs::path& folder, const std::string& name, const std::string& common_name,
                     std::string& error) {
  // The key is written unencrypted (-nodes) as name.key and the request as name.csr; the leaf's
  // alternative names are added only at signing, from the section given to sign.
  return openssl(folder,
                 {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  name + ".key", "-out", name + ".csr", "-subj", "/CN=" + common_name},
                 error);
}

// Only builds the two paths; it does not check that the files exist.
KeyPair pair_named(const fs::path& folder, const std::string& name) {
  return KeyPair{.certificate = folder / (name + ".pem"), .key = folder / (name + ".key")};
}

}  // namespace

bool make_test_certificates(const fs::path& folder, TestCertificates& made, std::string& error) {
  // The database that openssl ca keeps: an empty index and a starting serial, both rewritten so a
  // rerun in the same folder starts over.
  fs::create_directories(folder / "issued");
  write_file(folder / "issued" / "index.txt", "");
  write_file(folder / "issued" / "serial", "1000\n");
  // The leaves' extensions, and the authority's book keeping for `openssl
  // ca`, the one way OpenSSL 3.0 signs for a window in the past.
  write_file(folder / "leaves.cnf",
             "[ ca ]\ndefault_ca = test_ca\n"
             "[ test_ca ]\ndatabase = issued/index.txt\nserial = issued/serial\nnew_certs_dir = issued\n"
             "default_md = sha256\npolicy = any\nunique_subject = no\n"
             "[ any ]\ncommonName = supplied\n"
             "[ localhost ]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n"
             "[ elsewhere ]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:elsewhere.invalid\n");
  // Signs name.csr with the authority into name.pem, taking extensions from the named section of
  // leaves.cnf and explicit start and end times instead of a day count; failures land in the
  // caller's `error`.
  const auto sign = [&](const std::string& name, const std::string& section, const std::string& from,
                        const std::string& to) {
    return openssl(
        folder,
        {"ca", "-batch", "-config", "leaves.cnf", "-cert", "authority.pem", "-keyfile", "authority.key", "-in",
         name + ".csr", "-out", name + ".pem", "-extensions", section, "-startdate", from, "-enddate", to, "-notext"},
        error);
  };
  // Valid from long before the test to long after it.
  const std::string now_from = "20200101000000Z", now_to = "20991231235959Z";
  // Order matters: the authority's key and certificate must exist before any sign call, and each
  // request before its signing. The expired leaf gets a one-month window long before now.
  const bool ok =
      openssl(folder,
              {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               "authority.key", "-out", "authority.pem", "-days", "3", "-subj", "/CN=Velmora Test Authority", "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
              error) &&
      key_and_request(folder, "trusted", "localhost", error) && sign("trusted", "localhost", now_from, now_to) &&
      key_and_request(folder, "wrong_host", "elsewhere.invalid", error) &&
      sign("wrong_host", "elsewhere", now_from, now_to) && key_and_request(folder, "expired", "localhost", error) &&
      sign("expired", "localhost", "20200101000000Z", "20200201000000Z") &&
      openssl(folder,
              {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               "self_signed.key", "-out", "self_signed.pem", "-days", "3", "-subj", "/CN=localhost", "-addext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1"},
              error);
  if (!ok) return false;
  made = TestCertificates{.authority = folder / "authority.pem",
                          .trusted = pair_named(folder, "trusted"),
                          .self_signed = pair_named(folder, "self_signed"),
                          .wrong_host = pair_named(folder, "wrong_host"),
                          .expired = pair_named(folder, "expired")};
  return true;
}

}  // namespace velmora::testing
