/*
 * Finds a library's version by walking the ELF section table with plain reads, so none of the
 * library's code runs. `file_version` checks the file header, visits the sections in table order
 * and hands the bytes of each acceptable note section to `version_in_notes`. The first matching
 * note ends the search, and any failure leaves the version at 0. Sizes and offsets come from the
 * file itself, so they are compared with the real file or buffer size before use.
 */
#include "Platform/FileVersion.hh"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace Platform {

namespace {

// Reads exactly `size` bytes at `offset`; false on a short read.
bool read_at(int descriptor, std::uint64_t offset, void* data, size_t size)
{
    auto* out = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, out, size, static_cast<off_t>(offset));
        // `pread` may deliver fewer bytes than asked, so the loop goes on from there; 0 means the
        // end of the file came too early.
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Rounds up to a multiple of 4, the padding of note fields: 9 becomes 12, while 8 stays 8.
std::uint32_t align4(std::uint32_t size) { return (size + 3u) & ~3u; }

// Looks for the version note in one note section's bytes.
bool version_in_notes(const std::vector<unsigned char>& notes, std::uint64_t& version)
{
    // The terminating zero counts as part of the owner's name in a note, hence the + 1.
    const size_t owner_size = std::strlen(VERSION_NOTE_OWNER) + 1;
    size_t at = 0;
    while (notes.size() - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header {};
        std::memcpy(&header, notes.data() + at, sizeof header);
        at += sizeof header;
        const std::uint64_t name_end = at + std::uint64_t(align4(header.n_namesz));
        const std::uint64_t desc_end = name_end + std::uint64_t(align4(header.n_descsz));
        // The raw sizes are compared as well because `align4` works in 32 bits: a size of
        // 0xFFFFFFFF would wrap to 0 and pass the `desc_end` test alone. Passing also keeps `at`
        // within the buffer, so the subtraction in the loop condition cannot wrap.
        if (header.n_namesz > notes.size() || header.n_descsz > notes.size() || desc_end > notes.size())
            return false;
        if (header.n_type == VERSION_NOTE_TYPE && header.n_namesz == owner_size && header.n_descsz == 8 &&
            std::memcmp(notes.data() + at, VERSION_NOTE_OWNER, owner_size) == 0) {
            const unsigned char* part = notes.data() + name_end;
            version = 0;
            // Each round shifts the earlier parts up by 16 bits, so the parts 1, 2, 3, 4 give
            // 0x0001000200030004.
            for (int k = 0; k < 4; ++k)
                version = (version << 16) | std::uint64_t(part[2 * k] | (part[2 * k + 1] << 8));
            return true;
        }
        at = static_cast<size_t>(desc_end);
    }
    return false;
}

} // namespace

std::uint64_t file_version(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the
    // regular-file test could refuse it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return 0;
    std::uint64_t version = 0;
    struct stat info {};
    Elf64_Ehdr header {};
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && read_at(descriptor, 0, &header, sizeof header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
        header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shnum < 4096) {
        const auto file_size = static_cast<std::uint64_t>(info.st_size);
        for (unsigned k = 0; k < header.e_shnum; ++k) {
            Elf64_Shdr section {};
            const std::uint64_t at = header.e_shoff + std::uint64_t(k) * sizeof section;
            // `e_shoff` is tested by itself first, because a huge value could wrap the sum in `at`
            // to a small offset that looks valid.
            if (header.e_shoff > file_size || at + sizeof section > file_size ||
                !read_at(descriptor, at, &section, sizeof section))
                break;
            // Subtracting the offset from the file size, once the offset is known to lie inside,
            // avoids an overflowing sum. The 1 MiB limit bounds the buffer allocated below.
            if (section.sh_type != SHT_NOTE || section.sh_size == 0 || section.sh_size > (1u << 20) ||
                section.sh_offset > file_size || section.sh_size > file_size - section.sh_offset)
                continue;
            std::vector<unsigned char> notes(static_cast<size_t>(section.sh_size));
            if (read_at(descriptor, section.sh_offset, notes.data(), notes.size()) && version_in_notes(notes, version))
                break;
        }
    }
    ::close(descriptor);
    return version;
}

} // namespace Platform
