/*
 * Turns the public calls into replayable journal statements. Each function hands a lambda to the
 * journal's record function and names objects by a key made from their address, so a later call
 * refers to the object that the construction record introduced. The context is the one argument
 * saved to a file; the others are written as text.
 */
#include "Verrix/Preprocess/JournalRecord.hh"

#include "Verrix/Journal/Record.hh"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/pfo_save.h"

#include <filesystem>
#include <string>

namespace Verrix {
namespace Preprocess {
namespace Journal {

namespace {

const char* const CONTEXT_FILE = "input_context.pfb";

::Journal::Argument context_argument(::Journal::Stream& stream, PFG::CONTEXT* context)
{
    // Saves the context's meshes, writes the statements that restore them and returns the address
    // expression of the restored variable. A null context needs neither file nor statements.
    if (context == nullptr)
        return ::Journal::Argument{"nullptr", 1};
    const std::string name = stream.book_name("cntx");
    const std::string path = stream.file_path(CONTEXT_FILE);
    // A failed save leaves a comment in the journal and goes no further: the restore statements
    // are still written and the recorded call goes on.
    try {
        PFG::PFO_SAVE save(context);
        save.get_meshes() = context->get_meshes();
        save.set_target(path.c_str());
        save.execute();
    }
    catch (...) {
        stream.impl().error_comment("Failed to save intput PFK context " + name);
    }
    stream.include("sdk/pf_base/context.h");
    stream.include("sdk/pf_base/pfo_restore.h");
    stream.statement(("PFG::CONTEXT " + name).c_str());
    const std::string restore = stream.book_name("pfo_restore");
    // The journal numbers its files: the replay reads the file under the name it was saved as.
    std::string file = std::filesystem::path(path).filename().string();
    stream.path_argument(file);
    stream.statement(("PFG::PFO_RESTORE " + restore + "(" + file + ", &" + name + ")").c_str());
    stream.statement((restore + ".execute_secure()").c_str());
    return ::Journal::Argument{"&" + name, 1};
}

} // namespace

void record_construction(const Compute* object, PFG::CONTEXT* context, std::uint64_t target_quad_count)
{
    ::Journal::record([&](::Journal::Stream& stream) {
        // The argument list is built before instantiate is called, so the context's declaration
        // and restore statements come before the construction that uses them.
        stream.include("Verrix/Preprocess/Compute.hh");
        ::Journal::ArgumentList arguments{context_argument(stream, context),
                                          ::Journal::Argument{std::to_string(target_quad_count), 1}};
        stream.instantiate("Verrix::Preprocess::Compute::Compute", ::Journal::key_of(object), arguments);
    });
}

void record_destruction(const Compute* object)
{
    ::Journal::record(
        [&](::Journal::Stream& stream) { stream.destroy("Verrix::Preprocess::Compute::~Compute", ::Journal::key_of(object)); });
}

void record_run(const Compute* object)
{
    ::Journal::record([&](::Journal::Stream& stream) {
        stream.check_method_call("Verrix::Preprocess::Compute::run", ::Journal::key_of(object), {});
    });
}

void record_component_number(const Compute* object)
{
    ::Journal::record([&](::Journal::Stream& stream) {
        // A fresh name for each record, since repeated calls would otherwise declare the same
        // variable twice in one test case.
        const std::string variable = stream.unique_name("cmpn_nmbr");
        stream.assign_method_call("Verrix::Preprocess::Compute::component_number", ("auto " + variable).c_str(),
                                  ::Journal::key_of(object), {});
    });
}

// Runs before the call, so it records the values the caller passed in, not the results. The target
// comes by reference because its address is the key under which the journal may know the caller's
// variable.
void record_component(const Compute* object, std::uint64_t index, PFG::MESH* mesh, const std::uint64_t& target)
{
    ::Journal::record([&](::Journal::Stream& stream) {
        ::Journal::Argument mesh_argument{"_mesh", 1};
        // A mesh the journal already knows is written by its name; for a null or unknown one a
        // pointer variable "_mesh" is declared first and passed instead.
        const char* known = mesh != nullptr ? stream.find_name(::Journal::key_of(mesh)) : nullptr;
        if (known != nullptr)
            mesh_argument.text = known;
        else
            stream.impl() << "PFG::MESH" << "*" << " " << "_mesh" << "; // referenced pointer\n";
        ::Journal::Argument target_argument{"_trgt_quad_nmbr", 1};
        // The name stands for the variable's address, hence the "*" before it. Without a name, a
        // local variable is declared with the current value, so a target of 7 gives "uint64_t
        // _trgt_quad_nmbr = 7".
        if (const char* name = stream.find_name(::Journal::key_of(&target)))
            target_argument.text = std::string("*") + name;
        else
            stream.impl() << "uint64_t" << " " << "_trgt_quad_nmbr" << " = " << std::to_string(target).c_str()
                          << "; // pass reference\n";
        ::Journal::ArgumentList arguments{::Journal::Argument{std::to_string(index), 1}, mesh_argument,
                                          target_argument};
        stream.check_method_call("Verrix::Preprocess::Compute::component", ::Journal::key_of(object), arguments);
    });
}

} // namespace Journal
} // namespace Preprocess
} // namespace Verrix
