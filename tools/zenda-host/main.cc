// zenda-host: runs a host command script (a file, or standard input without one) and prints one line per
// result. Exit code 0 when every command ran, 2 on a bad command, file or plug-in.
#include "ScriptRunner.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::cerr << "usage: zenda-host [SCRIPT]\n";
        return 2;
    }
    int code = 0;
    {
        ZendaHost::ScriptRunner runner(std::cout, std::cerr);
        if (argc == 2) {
            std::ifstream in(argv[1]);
            if (!in) {
                std::cerr << "cannot read script " << argv[1] << '\n';
                return 2;
            }
            code = runner.Run(in);
        } else {
            code = runner.Run(std::cin);
        }
    }
    std::cout.flush();
    return code;
}
