/*
 * Runs the preprocessing module once for the plug-in and turns its outcomes into the toolkit's.
 * run_verrix_preprocess installs a VerrixProgress as the module's report, builds a Compute and
 * hands it to read_components, which runs it, fetches one mesh pointer and one target per
 * component and converts failures on the way. The report lives on the runner's stack and is
 * installed by address, so it has to be withdrawn before the function returns. The journal
 * functions work on the module's own configuration and need no run.
 */
#include "preprocess_runner.hh"

#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "Verrix/Preprocess/Compute.hh"
#include "Verrix/Preprocess/Journal.hh"
#include "Verrix/Preprocess/ModuleProgress.hh"
#include "Verrix/Progress/Progress.hh"

#include <chrono>
#include <string>

namespace RTK {

namespace {

std::int64_t monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The progress report of one run: logs progress lines, forwards the fraction and the interrupt request.
class VerrixProgress : public ::Progress::IReport
{
public:
    explicit VerrixProgress(Interrupter* interrupter) : start_(monotonic_ns()), interrupter_(interrupter) {}
    VerrixProgress(const VerrixProgress&) = delete;
    VerrixProgress& operator=(const VerrixProgress&) = delete;
    ~VerrixProgress() { Message::info("Done in %ds.\n", int(elapsed_seconds())); }

    void report(const Status& status) override
    {
        const std::int64_t elapsed = elapsed_seconds();
        // Linear extrapolation: 10 s elapsed at a fraction of 0.25 give a total of 40 s, so 30 s
        // remain. The test keeps a fraction of 0 out of the division.
        const double total = status.pipeline_fraction != 0.0 ? double(elapsed) / status.pipeline_fraction : 0.0;
        const int remaining = int(total - double(elapsed));
        Message::info("%.2f%%, [Stages done/all: %d/%d. Elapsed time: %ss, remaining: %ds. Node: %s]\n",
                      status.pipeline_fraction * 100.0, status.done_count, status.stage_count,
                      std::to_string(elapsed).c_str(), remaining, status.stage_name);
        if (interrupter_ != nullptr)
            interrupter_->set_progress(status.pipeline_fraction);
    }

    bool abort_requested() override
    {
        if (interrupter_ == nullptr || !interrupter_->is_interrupted())
            return false;
        Message::error("Aborting Verrix operation\n");
        return true;
    }

private:
    std::int64_t elapsed_seconds() const { return (monotonic_ns() - start_) / 1000000000; }

    std::int64_t start_;
    Interrupter* interrupter_;
};

Outcome read_components(Verrix::Preprocess::Compute& compute, std::vector<PFG::MESH*>& meshes,
                        std::vector<std::uint64_t>& targets, Interrupter* interrupter)
{
    const Verrix::Preprocess::Outcome ran = compute.run();
    if (!ran.ok())
        return preprocess_outcome_to_outcome(ran);
    const std::uint64_t count = compute.component_number();
    // A run can succeed and still leave no component, for instance when the pieces are too small
    // to be kept. Reporting that as a failure lets callers rely on at least one mesh after
    // success.
    if (count == 0)
        return make_failure_outcome(ErrorCode::PreprocessFailed, "created 0 components");
    // Sized before the loop because component() fills the elements in place. When run() fails or
    // yields nothing, the caller's vectors stay as they were; when a later read fails, they are
    // left partly filled.
    meshes.resize(count, nullptr);
    targets.resize(count, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        const Verrix::Preprocess::Outcome read = compute.component(i, meshes[i], targets[i]);
        if (!read.ok())
            return preprocess_outcome_to_outcome(read);
    }
    // Catches a request that came too late for the module to act on. Both vectors are already
    // filled here, so only the returned outcome tells the caller of the abort.
    if (interrupter != nullptr && interrupter->is_interrupted())
        return make_failure_outcome(ErrorCode::Aborted, "Aborted as requested");
    return Outcome();
}

} // namespace

Outcome preprocess_outcome_to_outcome(const Verrix::Preprocess::Outcome& outcome)
{
    switch (outcome.code()) {
    case Verrix::Preprocess::Outcome::SUCCESS:
        return Outcome();
    case Verrix::Preprocess::Outcome::ABORTED:
        return make_failure_outcome(ErrorCode::PreprocessAborted, "Aborted as requested");
    default:
        return make_failure_outcome(ErrorCode::PreprocessFailed,
                                    string_printf("Error index = %d.  Message = %s", outcome.code(), outcome.message()));
    }
}

Outcome run_verrix_preprocess(PFG::CONTEXT* context, int target_quad_count, std::vector<PFG::MESH*>& meshes,
                              std::vector<std::uint64_t>& target_quad_numbers, Interrupter* interrupter)
{
    // Declared before the Compute and so destroyed after it: the closing line's time includes the
    // module object's destruction.
    VerrixProgress report(interrupter);
    if (interrupter != nullptr)
        interrupter->set_progress(0.0);
    Verrix::Preprocess::Progress::set_report(&report);
    Outcome result;
    {
        // Sign-extended, as the module takes it.
        Verrix::Preprocess::Compute compute(context, std::uint64_t(std::int64_t(target_quad_count)));
        result = read_components(compute, meshes, target_quad_numbers, interrupter);
    }
    Verrix::Preprocess::Progress::set_report(nullptr);
    return result;
}

void set_verrix_preprocess_journal_on(bool on) { Verrix::Preprocess::Journal::Config::set_on(on); }

void set_verrix_preprocess_journal_base_path(const char* path)
{
    // Copied into a string before the setter runs, so the comparison below does not depend on what
    // the returned pointer shows afterwards.
    const std::string previous = Verrix::Preprocess::Journal::Config::base_path();
    const std::string next = path != nullptr ? path : ".";
    Verrix::Preprocess::Journal::Config::set_base_path(next.c_str());
    // The new path is already set, so switching on opens the journal there. Only the text is
    // compared: "a" and "./a" count as different folders.
    if (Verrix::Preprocess::Journal::Config::on() && next != previous) {
        Verrix::Preprocess::Journal::Config::set_on(false);
        Verrix::Preprocess::Journal::Config::set_on(true);
    }
}

} // namespace RTK
