// The server program: registers the program's classes, creates the server module and serves until
// SIGINT or SIGTERM; then ends every session and closes the listeners.

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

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

void WaitForTerminationRequest(const sigset_t& signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
}

}  // namespace

int main() {
  const sigset_t signals = BlockTerminationSignals();
  const ui::TUniGUIRegistry registry = LabelkiteRegistry();

  std::unique_ptr<TUniServerModule> server;
  try {
    server = ui::CreateServerModule<TUniServerModule>(registry);
  } catch (const std::exception& error) {
    std::cerr << "labelkite: cannot start serving: " << error.what() << '\n';
    return EXIT_FAILURE;
  }

  WaitForTerminationRequest(signals);
  server->Stop();
  return EXIT_SUCCESS;
}
