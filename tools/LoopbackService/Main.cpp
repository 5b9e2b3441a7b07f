/*
 * Runs one loopback service and lets another process steer it through standard input and output.
 * `run` publishes the port and the certificate files, then answers commands until the input ends,
 * which also ends the service. Bulky data travels through files in the given directory, and only
 * their paths are printed. An exception on the main thread leaves `run` and becomes a message and
 * a failing exit code in `main`.
 */
#include "LoopbackService/LoopbackService.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using Halmora::Loopback::LoopbackService;

constexpr const char* usage = R"(Usage: loopback-service DIRECTORY

Runs a stand-in for the Kelvara service on 127.0.0.1 until standard input ends. It prints four lines:

    port NUMBER
    root-ca FILE      the root of the users' certificates
    user-ca FILE      the authority that issues the users' certificates
    server-ca FILE    the authority of the TLS certificate

In place of an e-mail, a verification code is written to DIRECTORY/mail/ADDRESS.
Each command on standard input is answered with one line:

    code ADDRESS      prints the verification code; an empty line for an unknown address
    dump              writes all that clients have stored into a new folder, and prints its path
)";

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    // Closing flushes the buffer, so a full disk is noticed by the check below; the destructor
    // would hide that error.
    file.close();
    if (!file)
        throw std::runtime_error("can't write " + path.string());
}

void publishAuthority(const fs::path& directory, const std::string& name, const std::string& pem)
{
    const fs::path file = directory / (name + ".pem");
    writeFile(file, pem);
    // Printed only once the file is complete, so a reader may open it at once. `std::endl`
    // flushes, without which the line could sit in the buffer of a pipe.
    std::cout << name << ' ' << file.string() << std::endl;
}

fs::path createDumpFolder(const fs::path& directory)
{
    // `create_directory` returns false for a folder that exists, so the first free number wins:
    // next to "stored-1" and "stored-2" it makes "stored-3". Other errors throw and end the loop.
    for (int number = 1;; ++number) {
        fs::path folder = directory / ("stored-" + std::to_string(number));
        if (fs::create_directory(folder))
            return folder;
    }
}

fs::path dump(const LoopbackService& service, const fs::path& directory)
{
    fs::path folder = createDumpFolder(directory);
    for (const auto& [key, bytes] : service.stored()) {
        // Clients choose the names of objects, so a key must not become a path.
        std::string name = key;
        // "objects/ab12/x" becomes the flat file name "objects-ab12-x".
        std::ranges::replace(name, '/', '-');
        writeFile(folder / name, bytes);
    }
    return folder;
}

std::string answer(const std::string& command, const LoopbackService& service, const fs::path& directory)
{
    // The space belongs to the prefix, so what follows it is the address, and a bare "code" is an
    // unknown command.
    const std::string code = "code ";
    if (command.starts_with(code))
        return service.verificationCode(command.substr(code.size()));
    if (command == "dump")
        return dump(service, directory).string();
    // Ends the whole program, not just this command, since nothing in `run` catches it.
    throw std::runtime_error("unknown command: " + command);
}

void run(const fs::path& directory)
{
    const fs::path mail = directory / "mail";
    // Must exist before the first mail, as `std::ofstream` creates no folders.
    fs::create_directories(mail);

    LoopbackService service;
    // Runs on the service's threads and holds `mail` by reference. `mail` is declared before
    // `service` and so outlives it.
    service.onMail(
        [&](const std::string& email, const std::string& code) { writeFile(mail / email, code + "\n"); });

    std::cout << "port " << service.port() << std::endl;
    publishAuthority(directory, "root-ca", service.rootCaPem());
    publishAuthority(directory, "user-ca", service.userCaPem());
    publishAuthority(directory, "server-ca", service.serverCaPem());

    for (std::string command; std::getline(std::cin, command);)
        std::cout << answer(command, service, directory) << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << usage;
        return EXIT_FAILURE;
    }
    try {
        // Made absolute so that the printed paths also hold for a reader with another working
        // directory.
        run(fs::absolute(argv[1]));
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "loopback-service: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
