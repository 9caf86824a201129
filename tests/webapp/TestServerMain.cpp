// labelkite-test-server: the program's server module on ephemeral loopback ports, for the browser
// tests. Run it from a copy in a folder of its own: that folder is its program folder (certificates,
// embedded database, temp folder, and the image folder "HDDImage/"), exactly as for `labelkite`. It
// writes a self-signed certificate there when none is present and reads photos through its own vision
// stand-in, which answers the sample photos with their label lines. It prints "http <port>",
// "https <port>", "images <folder>" and "ready" on stdout, and stops when its standard input closes.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include "platform/db/Connection.h"
#include "tests/support/TestCertificate.h"
#include "tools/vision-standin/VisionStandin.h"
#include "webapp/ServerModule.h"

int main() {
  try {
    const std::filesystem::path folder = db::ProgramFolder();
    if (!std::filesystem::exists(folder / "cert.pex")) labelkite::test::WriteSelfSignedCertificate(folder);

    visionstandin::VisionStandin vision(0, visionstandin::Recording::Off);
    vision.setReplyFunction(visionstandin::AnswerFromSamples);
    MainModuleDeployment deployment = MainModuleDeployment::Compiled();
    deployment.ImageFolder = folder / "HDDImage" / "";
    deployment.Vision.origin = vision.origin();

    ui::TServerOverrides overrides;
    overrides.Port = 0;
    overrides.SSLPort = 0;
    overrides.BindAddress = "127.0.0.1";
    const auto server = ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(deployment), overrides);
    std::cout << "http " << server->BoundPort() << '\n'
              << "https " << server->BoundSSLPort() << '\n'
              << "images " << deployment.ImageFolder.string() << '\n'
              << "ready" << std::endl;

    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    server->Stop();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "labelkite-test-server: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
