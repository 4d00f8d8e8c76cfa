/*
 * Hands the work mesh to the IQuery base and adds nothing else.
 */
#include "Verrix/Curve/CurveQuery.hh"

namespace Verrix::Curve {

Query::Query(const IWorkMesh& _work_mesh) : IQuery(_work_mesh) {}

} // namespace Verrix::Curve
