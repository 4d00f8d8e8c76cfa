/*
 * Emits the member code of ArrayT once for the thirteen element types that the header declares
 * extern, so that client modules link to it.
 */
#include "Verrix/Base/ArrayTImpl.hh"

namespace Verrix {

template class ArrayT<unsigned short>;
template class ArrayT<int>;
template class ArrayT<unsigned int>;
template class ArrayT<float>;
template class ArrayT<double>;
template class ArrayT<bool>;
template class ArrayT<Vector3T<float>>;
template class ArrayT<Vector3T<double>>;
template class ArrayT<PairT<int, int>>;
template class ArrayT<Plane>;
template class ArrayT<Cross>;
template class ArrayT<FaceDirection>;
template class ArrayT<Singularity::Info>;

} // namespace Verrix
