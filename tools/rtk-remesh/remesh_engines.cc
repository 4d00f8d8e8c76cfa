#include "remesh_engine.hh"

namespace remesh {

const std::vector<RemeshEngine>& remesh_engines()
{
    static const std::vector<RemeshEngine> engines = {
        {"ostara", &run_ostara},
    };
    return engines;
}

} // namespace remesh
