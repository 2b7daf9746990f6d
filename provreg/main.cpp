#include <exception>
#include <iostream>

#include "command_line.h"

int main(int argc, char** argv)
{
    try {
        return provreg::run(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& e) {
        // Only memory exhaustion gets here; the CNG calls report statuses.
        std::cerr << "error | " << e.what() << '\n' << std::flush;
        return 1;
    }
}
