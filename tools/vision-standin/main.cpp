// vision-standin [port]: the demo's local chat-completions service on 127.0.0.1 (port 8141 by default).
// It answers the sample photos with their label lines and any other photo with an answer that has none.
// Stops on SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "tools/vision-standin/VisionStandin.h"

int main(int argc, char* argv[]) {
  std::uint16_t port = 8141;
  if (argc > 2) {
    std::cerr << "usage: vision-standin [port]\n";
    return 2;
  }
  if (argc == 2) {
    char* end = nullptr;
    const long value = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || value < 1 || value > 65535) {
      std::cerr << "vision-standin: \"" << argv[1] << "\" is not a port number (1-65535)\n";
      return 2;
    }
    port = static_cast<std::uint16_t>(value);
  }

  // Blocked before any server thread starts, so that only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    visionstandin::VisionStandin standin(port, visionstandin::Recording::Off);
    standin.setReplyFunction(visionstandin::AnswerFromSamples);
    std::cout << "vision-standin: listening on " << standin.origin() << "/v1/chat/completions" << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "vision-standin: stopping" << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "vision-standin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
