// The switches and thresholds of one validate or repair run, named after the script parameters.
#pragma once

struct ValidationOptions {
    enum class MeshKind { Poly, Tri };

    // The polygon and the triangle form share their defaults; the triangle drivers read no non-planar
    // field. Fields that neither form is documented to set start false / 0 all the same, so no driver
    // reads an undefined value.
    explicit ValidationOptions(MeshKind kind = MeshKind::Poly) : forPolyMesh(kind == MeshKind::Poly) {}

    bool checkIsolatedVertices = false;
    bool checkCoincidentFaceVertices = false;
    bool checkIfManifold = false;
    double coincidentOverlapThreshold = 0.0001;
    bool checkSelfIntersections = false;
    double selfIntersectionRelTol = -0.005;
    double selfIntersectionCoplanarityRelTol = 0.001;
    bool selfIntersectionFlag = true; // skip coplanar pairs
    bool checkSmallFaces = false;
    double smallFaceAreaThreshold = 0.0;
    bool repairZeroAreaUVs = false;
    bool checkNonPlanarFaces = false;
    double nonPlanarThreshold = 20.0; // degrees
    bool forPolyMesh;

    // nonPlanarThreshold as the drivers hand it on: single precision, times the float pi/180.
    float NonPlanarAngle() const { return static_cast<float>(nonPlanarThreshold) * 0.017453292f; }
};
