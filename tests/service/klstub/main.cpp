// Stands in for the client product's server program in the tests: records its
// standard input ("kl_input.txt", read to its end), its arguments (one per
// line, "kl_args.txt") and its pid ("kl_pid.txt") in its working directory,
// then waits ZIM_TEST_KL_SLEEP_MS milliseconds, if set.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    {
        std::ofstream pid("kl_pid.txt");
        pid << getpid() << '\n';
    }
    {
        const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        std::ofstream("kl_input.txt.part", std::ios::binary) << input;
        std::rename("kl_input.txt.part", "kl_input.txt");
    }
    {
        std::ofstream args("kl_args.txt.part");
        for (int i = 1; i < argc; ++i)
            args << argv[i] << '\n';
    }
    // Readers see the whole list or none of it; the input is in place
    // before it.
    std::rename("kl_args.txt.part", "kl_args.txt");
    if (const char* sleepMs = std::getenv("ZIM_TEST_KL_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleepMs)));
    return 0;
}
