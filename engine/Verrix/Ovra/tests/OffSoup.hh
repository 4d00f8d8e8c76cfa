// A plain OFF file of triangles as the arrays the import takes, for the usage-tracking scenario program
// and benchmark.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace ovra_test {

struct OffSoup
{
    int vertices = 0;
    int triangles = 0;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<int> ints;
    std::vector<unsigned> unsigneds;
};

// Ends the process with code 3 when the file cannot be read completely.
inline OffSoup read_off(const std::string& _path)
{
    OffSoup soup;
    std::ifstream in(_path);
    std::string header;
    int edges = 0;
    in >> header >> soup.vertices >> soup.triangles >> edges;
    for (int k = 0; k < 3 * soup.vertices; ++k) {
        double c = 0;
        in >> c;
        soup.doubles.push_back(c);
        soup.floats.push_back(static_cast<float>(c));
    }
    for (int f = 0; f < soup.triangles; ++f) {
        int corners = 0;
        in >> corners;
        for (int c = 0; c < corners; ++c) {
            unsigned index = 0;
            in >> index;
            soup.ints.push_back(static_cast<int>(index));
            soup.unsigneds.push_back(index);
        }
    }
    if (!in)
        std::exit(3);
    return soup;
}

} // namespace ovra_test
