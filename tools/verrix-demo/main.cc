// verrix-demo OUTDIR: switches the engine's journal on below OUTDIR, makes a few exported calls,
// switches the journal off, lists the journal files it wrote and prints the message of an outcome.
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Journal/Config.hh"
#include "Verrix/Progress/Progress.hh"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::printf("usage: verrix-demo OUTDIR\n\nSwitches the engine's journal on below OUTDIR, makes a few exported "
                    "calls, switches the journal off, lists the journal files it wrote and prints the message of an "
                    "outcome.\n\nExit codes: 0 success, 1 no journal could be written, 2 bad arguments.\n");
        return 0;
    }
    // A first argument starting with '-' is taken for an option, so a folder of such a name has to
    // be given as ./-name. --help followed by more arguments also ends here with code 2.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: verrix-demo OUTDIR | --help\n");
        return 2;
    }
    Verrix::Journal::Config::set_base_path(argv[1]);
    Verrix::Journal::Config::set_on(true);
    // set_on's result is not looked at; the state is read back to learn whether the journal
    // opened.
    if (!Verrix::Journal::Config::on()) {
        std::fprintf(stderr, "verrix-demo: cannot open a journal below %s\n", argv[1]);
        return 1;
    }
    // Copied while the journal is on, since the listing below runs after it is switched off.
    const std::string folder = Verrix::Journal::Config::output_path();

    // Read before the change so that the line printed below can show both values; the new one is
    // asked from the engine again, not repeated from the constant.
    const int previous = Verrix::Progress::sleep_duration();
    Verrix::Progress::set_sleep_duration(250);
    std::printf("progress sleep duration: %d ms (was %d ms)\n", Verrix::Progress::sleep_duration(), previous);
    Verrix::Progress::set_report(nullptr);
    Verrix::Journal::Config::set_on(false);

    std::vector<std::string> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an end iterator instead of an
    // exception, so the loop is skipped and the test below reports it.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path().string());
    if (error || files.empty()) {
        std::fprintf(stderr, "verrix-demo: no journal files in %s\n", folder.c_str());
        return 1;
    }
    // Directory iteration has no specified order; sorting keeps the printed list stable.
    std::sort(files.begin(), files.end());
    std::printf("journal files:\n");
    for (const auto& file : files)
        std::printf("  %s\n", file.c_str());

    // The outcome is built straight from its code to show the message; no call above was aborted.
    const Verrix::Outcome outcome(Verrix::Outcome::PROGRESS_ABORTED);
    std::printf("outcome %d: %s\n", static_cast<int>(outcome.error_index()), outcome.error_message());
    return 0;
}
