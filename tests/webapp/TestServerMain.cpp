// labelkite-test-server: the program's server module on ephemeral loopback ports, for the browser
// tests. Run it from a copy in a folder of its own: that folder is its program folder (certificates,
// embedded database, temp folder), exactly as for `labelkite`. It writes a self-signed certificate
// there when none is present, prints "http <port>", "https <port>" and "ready" on stdout, and stops
// when its standard input closes.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include "ServerModule.h"
#include "db/Connection.h"
#include "support/TestCertificate.h"

int main() {
  try {
    const std::filesystem::path folder = db::ProgramFolder();
    if (!std::filesystem::exists(folder / "cert.pex")) labelkite::test::WriteSelfSignedCertificate(folder);

    ui::TServerOverrides overrides;
    overrides.Port = 0;
    overrides.SSLPort = 0;
    overrides.BindAddress = "127.0.0.1";
    const auto server = ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), overrides);
    std::cout << "http " << server->BoundPort() << '\n'
              << "https " << server->BoundSSLPort() << '\n'
              << "ready" << std::endl;

    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    server->Stop();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "labelkite-test-server: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
