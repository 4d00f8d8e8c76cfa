// verrix-suite-compare dir_left dir_right [--full-diff|--update|--mirror] [--no-progress]
//
// Compares the "report.txt" of every test folder of the left suite (the baseline) with the right one's and
// writes a difference report; --update copies the right suite's reports over the left ones. Exit codes:
// 0 no differences (or update done), 1 differences, 2 bad command line, 3 a suite path is not a folder,
// 4 the difference report cannot be created, 5 and 6 a run ended by an exception.
#include "Verrix/Test/Bridge.hh"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("usage: verrix-suite-compare dir_left dir_right [--full-diff|--update|--mirror] [--no-progress]\n\n"
                  "Compares the report.txt of every test folder of the left suite (the baseline) with the right one's and "
                  "writes a difference report; --full-diff lists every test, --update copies the right suite's "
                  "reports that differ and adds its new tests, --mirror also removes the tests the right suite lacks, "
                  "--no-progress draws no progress.\n\n"
                  "Exit codes: 0 no differences (or update done), 1 differences, 2 bad command line, 3 a suite path is "
                  "not a folder, 4 the difference report cannot be created, 5 and 6 a run ended by an exception.");
        return 0;
    }
    return Test::Bridge::Checksum::Report::compose(argc, argv);
}
