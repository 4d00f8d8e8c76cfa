/*
 * Selects the UV policy by factor, rejecting bad factors before allocating; the map keeps a
 * pointer to the rounding, which must outlive it.
 */
#include "Verrix/IGM/Rounding/RoundingMap.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

Map* make_rounding_map(const DifferentialRounding& _rounding, int _factor)
{
    Progress::checkpoint();
    if (_factor < 1)
        throw Error(1);
    if (_factor == 1)
        return new RoundingMapT<DifferentialRounding, Identity>(_rounding, 1);
    return new RoundingMapT<DifferentialRounding, Scale>(_rounding, _factor);
}

} // namespace IGM
