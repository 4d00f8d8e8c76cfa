// Shapes: a LinearShape holds a PolyShape of PolyLines (points with flags).
#pragma once

#include "ZendaSDK/Point3.h"
#include "ZendaSDK/Tab.h"

class PolyPt {
public:
    Point3 p;
    DWORD flags = 0;
    PolyPt() = default;
    explicit PolyPt(const Point3& ap, DWORD fl = 0) : p(ap), flags(fl) {}
};

enum : DWORD { POLYLINE_CLOSED = 1 };

class PolyLine {
public:
    Tab<PolyPt> pts;
    DWORD flags = 0;

    int numPts() const { return pts.Count(); }
    // Sets the point count (new points at the origin).
    void SetNumPts(int n) { pts.SetCount(n < 0 ? 0 : n); }
    PolyPt& operator[](int i) { return pts[i]; }
    bool IsClosed() const { return (flags & POLYLINE_CLOSED) != 0; }
    void Close() { flags |= POLYLINE_CLOSED; }
    void Open() { flags &= ~DWORD(POLYLINE_CLOSED); }
    // Number of segments: points - 1 for an open line, points for a closed one (0 without points).
    int Segments() const
    {
        int n = numPts();
        if (n == 0)
            return 0;
        return IsClosed() ? n : n - 1;
    }
};

class PolyShape {
public:
    Tab<PolyLine> lines;
    int numLines() const { return lines.Count(); }
    void SetNumLines(int n) { lines.SetCount(n < 0 ? 0 : n); }
    PolyLine& operator[](int i) { return lines[i]; }
};

class LinearShape {
public:
    PolyShape shape;
};
