// The exact rational number behind edge coordinates (CGAL's GMP rational). Include only where exact
// arithmetic is needed: it pulls in CGAL.
#pragma once

#include <CGAL/Gmpq.h>

namespace IGM {

struct ExactNumber
{
    CGAL::Gmpq value;
};

} // namespace IGM
