// The installation with administrator rights: the elevation command (pkexec) runs the helper as
// the super user, and the signature and the package reach the helper on its standard input. The
// version goes on the command line, which pkexec hands to the authentication agent among the
// prompt's details.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/install_bundle.h"
#include "updater/install_files.h"

extern char** environ;

namespace shell::updater {
namespace {

// Writes the package, piece by piece; stops quietly when the helper has gone (its exit status
// tells what happened).
void send_package(int fd, std::span<const std::string_view> package) {
  for (const auto chunk : package) {
    std::size_t sent = 0;
    while (sent < chunk.size()) {
      const ssize_t n = ::send(fd, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      sent += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

Result<void> install_bundle_elevated(const BundleTarget& target, const PackageSignature& signature,
                                     std::span<const std::string_view> package,
                                     const Elevation& elevation) {
  // The signature goes as one line before the package: Base64 holds no line feed.
  if (signature.signature.find('\n') != std::string::npos)
    return fail("the signature is not one line of Base64");
  if (elevation.command.empty())
    return fail("no way to ask for administrator rights");
  if (::access(elevation.helper.c_str(), X_OK) != 0)
    return fail_errno("the installer helper " + elevation.helper.string());

  // A socket rather than a pipe: a helper that ends early must not end this process with
  // SIGPIPE (send with MSG_NOSIGNAL).
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return fail_errno("socketpair");
  UniqueFd ours(sockets[0]);
  UniqueFd theirs(sockets[1]);

  std::vector<std::string> args = elevation.command;
  args.push_back(elevation.helper.string());
  args.push_back(target.bundle.string());
  args.push_back(target.executable);
  args.push_back(signature.version);
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  theirs = UniqueFd();
  if (spawned != 0)
    return fail(std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned));

  const std::string signature_line = signature.signature + "\n";
  const std::string_view first[] = {signature_line};
  send_package(ours.get(), first);
  send_package(ours.get(), package);
  ::shutdown(ours.get(), SHUT_WR);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return fail_errno("wait for the installer helper");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return {};
  // pkexec: 126 when the user dismissed the prompt, 127 when not authorized or no agent runs.
  return fail("the installation with administrator rights failed or was refused (status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
              ")");
}

}  // namespace shell::updater
