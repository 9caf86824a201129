// The server program: registers the program's classes, creates the server module and serves until
// SIGINT or SIGTERM; then ends every session and closes the listeners.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "webapp/ServerModule.h"

namespace {

// SIGINT and SIGTERM, blocked on the calling thread; threads started later inherit the mask, so
// the signals stay pending until WaitForTerminationRequest takes one.
sigset_t BlockTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// The names a browser may use for this machine: localhost and every IPv4 address of an interface
// that is up, loopback aside.
std::vector<std::string> HostNames() {
  std::vector<std::string> names{"localhost"};
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return names;
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(interfaces, &freeifaddrs);
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) names.emplace_back(text);
  }
  return names;
}

// Every connection and session holds open files, and the server shares out what the soft limit
// allows: raise it to the hard limit first, and say what the server has.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::cerr << "labelkite: cannot read the open-file limit: " << std::strerror(errno) << '\n';
    return;
  }
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      std::cerr << "labelkite: cannot raise the open-file limit to " << limit.rlim_max << ": "
                << std::strerror(errno) << '\n';
    }
  }
  std::cout << "labelkite: open files: ";
  if (limit.rlim_cur == RLIM_INFINITY) {
    std::cout << "unlimited\n";
  } else {
    std::cout << limit.rlim_cur << '\n';
  }
}

void WaitForTerminationRequest(const sigset_t& signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
}

}  // namespace

int main() {
  const sigset_t signals = BlockTerminationSignals();
  RaiseOpenFileLimit();
  const ui::TUniGUIRegistry registry = LabelkiteRegistry();

  std::unique_ptr<TUniServerModule> server;
  try {
    server = ui::CreateServerModule<TUniServerModule>(registry);
  } catch (const std::exception& error) {
    std::cerr << "labelkite: cannot start serving: " << error.what() << '\n';
    return EXIT_FAILURE;
  }

  // Only now that both listeners run: a taken port has already been reported above.
  std::cout << "labelkite: serving\n";
  for (const std::string& host : HostNames()) {
    std::cout << "  http://" << host << ':' << server->BoundPort() << "/\n";
    if (server->BoundSSLPort() != 0)
      std::cout << "  https://" << host << ':' << server->BoundSSLPort() << "/\n";
  }
  if (const std::size_t removed = server->LeftoverCacheFoldersRemoved(); removed > 0) {
    std::cout << "labelkite: removed " << removed << (removed == 1 ? " cache folder" : " cache folders")
              << " left by an earlier run\n";
  }
  std::cout << "Press Ctrl-C to stop." << std::endl;

  WaitForTerminationRequest(signals);
  server->Stop();
  return EXIT_SUCCESS;
}
