// Verrix::Export::Map: the integer-grid map of the work mesh written as an OBJ file.
#include "Verrix/Base/CLocaleFile.hh"
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Progress/Context.hh"

#include <memory>

namespace Verrix::Export {

void write_map_obj(const IGM::Map& _map, const char* _name);

class Map::Impl
{
public:
    explicit Impl(const WorkMesh& _mesh) : mesh(&_mesh) {}

    // Verrix::Error 98 without map data, 1 when the file cannot be opened or written.
    void save(const char* _name) const
    {
        Progress::tick("Verrix::Export::Map::Impl::save");
        if (!mesh->map_data)
            throw Error(int(Outcome::MAP_DATA_MISSING));
        const std::unique_ptr<IGM::Map> map(mesh->map_data->make_map(1));
        write(*map, _name);
    }
    static void write(const IGM::Map& _map, const char* _name);

    const WorkMesh* mesh;
};

// Writes "# V vertices, F faces", a "v" line per vertex, a "vt" line per halfedge and an "f" line per face
// (vertex and halfedge numbers counted from 1); deleted and hidden elements are skipped.
void write_map_obj(const IGM::Map& _map, const char* _name)
{
    const IGM::TriMesh& m = _map.mesh();
    CLocaleFile file(_name ? _name : "", "w");
    if (!file.stream())
        throw Error(int(Outcome::TODO_UNDEFINED_ERROR_MESSAGE));
    auto number = [&](std::uint64_t _n) { file.print(_n); };
    file.print("# ");
    number(m.n_vertices());
    file.print(" vertices, ");
    number(m.n_faces());
    file.print(" faces\n");
    for (auto v : m.vertices()) {
        if (IGM::skipped(m, v))
            continue;
        const auto& p = m.point(v);
        file.print("v ");
        file.print(p[0]);
        file.print(" ");
        file.print(p[1]);
        file.print(" ");
        file.print(p[2]);
        file.print("\n");
    }
    for (auto h : m.halfedges()) {
        if (m.has_halfedge_status() && (m.status(h).bits() & IGM::STATUS_SKIP))
            continue;
        IGM::Vec2 uv;
        _map.uv(uv, h);
        file.print("vt ");
        file.print(uv[0]);
        file.print(" ");
        file.print(uv[1]);
        file.print("\n");
    }
    for (auto f : m.faces()) {
        if (IGM::skipped(m, f))
            continue;
        file.print("f");
        auto h = m.halfedge_handle(f);
        for (int k = 0; k < 3; ++k, h = m.next_halfedge_handle(h)) {
            file.print(" ");
            number(std::uint64_t(m.to_vertex_handle(h).idx() + 1));
            file.print("/");
            number(std::uint64_t(h.idx() + 1));
        }
        file.print("\n");
    }
    if (std::fflush(file.stream()) != 0 || std::ferror(file.stream()))
        throw Error(int(Outcome::TODO_UNDEFINED_ERROR_MESSAGE));
}

void Map::Impl::write(const IGM::Map& _map, const char* _name) { write_map_obj(_map, _name); }

Map::Map(const IWorkMesh& _work_mesh) : work_mesh_(&_work_mesh), impl_(new Impl(work_mesh_of(_work_mesh))) {}

Map::~Map() { delete impl_; }

Outcome Map::save(const char* _flnm) const
{
    Outcome result;
    return guarded_call(result, [&] { impl_->save(_flnm); }, "impl_->save(_flnm)");
}

} // namespace Verrix::Export
