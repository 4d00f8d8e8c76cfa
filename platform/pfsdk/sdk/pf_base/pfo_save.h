// Context files: PFO_SAVE writes listed meshes, PFO_RESTORE reads a ".pfb" file back into a context.
//
// ".pfb" (this library's own format): a 24-byte header, "PFBC", version 1 (u32), the payload size (u64) and
// the 64-bit FNV-1a hash of the payload (u64), then the payload: every listed mesh with its vertex and
// triangle slots (dead ones included, so ids survive), groups, attributes and hard edges. All numbers are
// little-endian. ".obj" and ".off" hold only the live geometry of the listed meshes, one after the other.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <string>
#include <vector>

namespace PFG {

class CONTEXT;
class MESH;

class PFG_API PFO_SAVE
{
public:
    explicit PFO_SAVE(CONTEXT* context);
    ~PFO_SAVE();
    PFO_SAVE(const PFO_SAVE&) = delete;
    PFO_SAVE& operator=(const PFO_SAVE&) = delete;

    // The meshes to write, in order; the caller fills the list.
    std::vector<MESH*>& get_meshes();
    // The file to write; its extension (".pfb", ".obj", ".off", any case) picks the format.
    OUTCOME set_target(const char* path);
    // Errors: 1 no target, another extension, or a listed mesh that is not the context's; 5 the file
    // cannot be written (a partly written file is removed).
    OUTCOME execute();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class PFG_API PFO_RESTORE
{
public:
    PFO_RESTORE(const char* path, CONTEXT* context);
    ~PFO_RESTORE();
    PFO_RESTORE(const PFO_RESTORE&) = delete;
    PFO_RESTORE& operator=(const PFO_RESTORE&) = delete;

    // Reads the file as untrusted input: header and hash are checked before anything is parsed, every
    // count against the bytes left, every id, index, flag and value. A valid file adds its meshes to the
    // context (one history node); a refused one adds nothing and gives 5 with "Context file rejected: "
    // and the failed check. Error 1 for a null path or context.
    OUTCOME execute_secure();
    // The meshes the last successful execute_secure added, in file order.
    const std::vector<MESH*>& get_restored_meshes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The hash of ".pfb" payloads: 64-bit FNV-1a.
PFG_API std::uint64_t context_file_hash(const unsigned char* bytes, std::size_t size);

} // namespace PFG
