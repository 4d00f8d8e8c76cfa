#include "remesh_engine.hh"

namespace remesh {

const std::vector<RemeshEngine>& remesh_engines()
{
    static const std::vector<RemeshEngine> engines = {
        {"ostara", &run_ostara},
        {"velund", &run_velund},
        {"verrix", &run_verrix},
    };
    return engines;
}

} // namespace remesh
