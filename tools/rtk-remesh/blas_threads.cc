#include "blas_threads.hh"

#include <dlfcn.h>

namespace remesh {

bool single_threaded_blas()
{
    // Looked up among the symbols already loaded: the BLAS comes with the engine library, through the
    // system's BLAS alternative, which may be another implementation than OpenBLAS.
    using SetThreads = void (*)(int);
    const auto set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set == nullptr)
        return false;
    set(1);
    return true;
}

} // namespace remesh
