// Signatures made by the real minisign tool, with a key pair made for the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace shell::updater::testing {

// A negative sodium_init result aborts the program, since no encoding can be given.
inline std::string base64(std::string_view bytes) {
  if (sodium_init() < 0)
    std::abort();
  // The encoded length counts a terminating NUL: 3 bytes give 4 characters plus the NUL, a buffer
  // of 5.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream replaces the file and closes at the end of the statement.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with arguments (no shell) and answers its exit status.
inline int run(const std::vector<std::string>& argv) {
  // In the child, standard output goes to /dev/null so the tool's messages stay out of the test
  // output; if exec fails, the child exits with 127, which the parent returns as the status.
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal yields -1 rather than an exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Base64 of the signature file minisign writes for the file with this secret key.
inline std::string minisign_sign(const std::filesystem::path& secret_key,
                                 const std::filesystem::path& file,
                                 const std::string& trusted_comment, bool legacy = false) {
  // The signature is written next to the file with ".minisig" appended; -t sets the trusted
  // comment and -l asks for the legacy form.
  const std::filesystem::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",           "-s", secret_key.string(),
                                   "-m",       file.string(),  "-x", signature.string(),
                                   "-t",       trusted_comment};
  if (legacy)
    argv.push_back("-l");
  EXPECT_EQ(run(argv), 0) << "minisign -S";
  return base64(read_file(signature));
}

class MinisignKey {
 public:
  MinisignKey() {
    // mkdtemp fills in the X's in place, so the pattern must be a writable array; -W makes a
    // secret key without a password, so signing needs no prompt.
    char pattern[] = "/tmp/vorn-minisign-XXXXXX";
    dir_ = mkdtemp(pattern);
    EXPECT_EQ(run({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                   (dir_ / "key.sec").string()}),
              0)
        << "minisign -G";
  }
  // Removes the key pair and every signed file with the directory; copying is deleted, so no
  // second object removes the same directory.
  ~MinisignKey() { std::filesystem::remove_all(dir_); }
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // Base64 of the public-key file.
  std::string public_key() const { return base64(read_file(dir_ / "key.pub")); }
  const std::filesystem::path& dir() const { return dir_; }

  // Base64 of the signature file minisign writes for these bytes.
  std::string sign(std::string_view bytes, const std::string& trusted_comment,
                   bool legacy = false) const {
    // Every call overwrites the same "package" file and its signature in the key's directory.
    write_file(dir_ / "package", bytes);
    return sign_file(dir_ / "package", trusted_comment, legacy);
  }
  std::string sign_file(const std::filesystem::path& file, const std::string& trusted_comment,
                        bool legacy = false) const {
    return minisign_sign(dir_ / "key.sec", file, trusted_comment, legacy);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace shell::updater::testing
