/*
 * Colours a graph greedily: vertices are visited in shuffled order, and each takes the lowest
 * colour that none of its neighbours holds at that moment. Both variants end by turning the
 * per-vertex colours and the per-colour counts into classes. The parallel one guards its vertices
 * with an array of spin mutexes, used first for the shuffle and then for the colouring. Its chunks
 * count colours in palettes of their own, which the reduction adds up.
 */
#include "Ostara/coloring.hh"

#include "Ostara/parallel.hh"
#include "Ostara/pcg32.hh"

#include <tbb/parallel_reduce.h>
#include <tbb/spin_mutex.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace Ostara {

namespace {

// Lies outside the usable colours 0 to 253, so a single byte can also say that a vertex has no
// colour yet.
constexpr std::uint8_t no_colour = 255;
constexpr std::uint32_t max_colours = 254;

// Palette of one chunk: the colours it has met or handed out so far, and how many vertices the
// chunk itself gave each of them. A colour met only on a neighbour is counted as 0 here, because
// the chunk that assigned it has the count.
struct ColorData
{
    std::uint8_t color_count = 0;
    std::array<std::uint32_t, 256> vertices_per_color{};
};

// Adds the shorter palette into the longer one, so no colour is lost: counts {5, 3} and {2, 4, 1}
// give {7, 7, 1}. The empty palette changes nothing, which lets it serve as the identity of the
// reduction.
ColorData join_colors(const ColorData& a, const ColorData& b)
{
    ColorData r = a.color_count >= b.color_count ? a : b;
    const ColorData& other = a.color_count >= b.color_count ? b : a;
    for (int c = 0; c < other.color_count; ++c)
        r.vertices_per_color[c] += other.vertices_per_color[c];
    return r;
}

// Needs every vertex to have a colour below sizes.size(), since the colour is used as an index
// unchecked. Walking v upwards is what puts each class in ascending order.
template <typename Colour>
void make_classes(const std::vector<Colour>& colour, std::uint32_t n, const std::vector<std::uint32_t>& sizes,
                  ColourClasses& classes)
{
    classes.resize(sizes.size());
    for (std::size_t c = 0; c < sizes.size(); ++c)
        classes[c].reserve(sizes[c]);
    for (std::uint32_t v = 0; v < n; ++v)
        classes[static_cast<std::size_t>(colour[v])].push_back(v);
}

// Common start of both variants: progress, cleared output, opening text; returns the start time.
std::chrono::high_resolution_clock::time_point begin_colouring(ColourClasses& classes, const ProgressCallback& progress)
{
    if (progress)
        progress("Graph coloring", 0.0f);
    classes.clear();
    std::cout << "    Coloring .. " << std::flush;
    return std::chrono::high_resolution_clock::now();
}

std::vector<std::uint32_t> identity_permutation(std::uint32_t n)
{
    std::vector<std::uint32_t> perm(n);
    for (std::uint32_t i = 0; i < n; ++i)
        perm[i] = i;
    return perm;
}

// Call it after make_classes, as the number of colours printed is the number of classes.
void print_done(const ColourClasses& classes, std::chrono::high_resolution_clock::time_point start)
{
    std::cout << "done. (" << classes.size() << " colors, took " << format_elapsed(elapsed_ms(start)) << ")"
              << std::endl;
}

} // namespace

void generate_graph_coloring(const AdjacencyMatrix& adj, std::uint32_t n, ColourClasses& classes,
                             const ProgressCallback& progress)
{
    const auto start = begin_colouring(classes, progress);
    std::vector<std::uint32_t> perm = identity_permutation(n);
    std::unique_ptr<tbb::spin_mutex[]> mutexes(new tbb::spin_mutex[std::max<std::uint32_t>(n, 1)]);

    // Parallel shuffle: every chunk draws from its own generator advanced to the chunk's start.
    if (n > 0)
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0u, n, grain_size),
                          [&](const tbb::blocked_range<std::uint32_t>& range) {
                              Pcg32 rng;
                              rng.advance(range.begin());
                              for (std::uint32_t i = range.begin(); i != range.end(); ++i) {
                                  const std::uint32_t r = rng.next_uint(n - i);
                                  // With r at 0 the entry stays in place; going on would lock the
                                  // same non-recursive mutex twice and hang.
                                  if (r == 0)
                                      continue;
                                  const std::uint32_t j = i + r;
                                  // Since i < j, the two locks are taken in ascending order, so
                                  // threads swapping overlapping pairs cannot wait for each other
                                  // in a circle.
                                  tbb::spin_mutex::scoped_lock lock_i(mutexes[i]);
                                  tbb::spin_mutex::scoped_lock lock_j(mutexes[j]);
                                  std::swap(perm[i], perm[j]);
                              }
                          });

    std::vector<std::uint8_t> colour(n, no_colour);
    ColorData result;
    if (n > 0)
        result = tbb::parallel_reduce(
            tbb::blocked_range<std::uint32_t>(0u, n, grain_size), ColorData(),
            [&](const tbb::blocked_range<std::uint32_t>& range, ColorData data) {
                std::vector<std::uint32_t> locked;
                // Left uninitialised on purpose of use: only the first color_count entries are
                // meaningful, and they are set anew for each vertex.
                std::array<bool, 256> allowed;
                for (std::uint32_t k = range.begin(); k != range.end(); ++k) {
                    const std::uint32_t v = perm[k];
                    locked.clear();
                    locked.push_back(v);
                    for (const Link* l = adj[v]; l != adj[v + 1]; ++l)
                        locked.push_back(l->id);
                    // Locking the vertex and its neighbours keeps two adjacent vertices from
                    // choosing at the same time. Ascending order prevents deadlock between
                    // overlapping neighbourhoods, and dropping duplicates prevents locking one
                    // mutex twice.
                    std::sort(locked.begin(), locked.end());
                    locked.erase(std::unique(locked.begin(), locked.end()), locked.end());
                    for (std::uint32_t w : locked)
                        mutexes[w].lock();

                    std::fill(allowed.begin(), allowed.begin() + data.color_count, true);
                    for (const Link* l = adj[v]; l != adj[v + 1]; ++l) {
                        const std::uint8_t c = colour[l->id];
                        if (c == no_colour)
                            continue;
                        // A neighbour may hold a colour that another chunk introduced. The palette
                        // then grows up to it, with the colours in between free: at color_count 2,
                        // a neighbour of colour 4 adds 2, 3 and 4, and only 4 is then barred.
                        while (c >= data.color_count) {
                            allowed[data.color_count] = true;
                            data.vertices_per_color[data.color_count] = 0;
                            ++data.color_count;
                        }
                        allowed[c] = false;
                    }
                    // Here max_colours stands for "none found", as no valid colour reaches it.
                    std::uint32_t chosen = max_colours;
                    for (std::uint32_t c = 0; c < data.color_count; ++c)
                        if (allowed[c]) {
                            chosen = c;
                            break;
                        }
                    if (chosen == max_colours) {
                        if (data.color_count >= max_colours) {
                            // These mutexes are locked by hand, so they must be released before
                            // the throw, or other threads would spin on them forever.
                            for (std::uint32_t w : locked)
                                mutexes[w].unlock();
                            throw std::runtime_error(
                                "Ran out of colors during graph coloring! The input mesh is very likely corrupt.");
                        }
                        // Other chunks may already use this number. That does no harm, because the
                        // neighbours are locked and none of them has it; join_colors adds the
                        // counts.
                        chosen = data.color_count++;
                        data.vertices_per_color[chosen] = 0;
                    }
                    colour[v] = static_cast<std::uint8_t>(chosen);
                    ++data.vertices_per_color[chosen];
                    for (std::uint32_t w : locked)
                        mutexes[w].unlock();
                }
                if (progress) {
                    float value = chunk_progress(range.begin(), range.end(), n);
                    if (value != 0.0f)
                        progress("Graph coloring", value);
                }
                return data;
            },
            join_colors);

    std::vector<std::uint32_t> sizes(result.vertices_per_color.begin(),
                                     result.vertices_per_color.begin() + result.color_count);
    make_classes(colour, n, sizes, classes);
    print_done(classes, start);
}

void generate_graph_coloring_serial(const AdjacencyMatrix& adj, std::uint32_t n, ColourClasses& classes,
                                    const ProgressCallback& progress)
{
    const auto start = begin_colouring(classes, progress);
    std::vector<std::uint32_t> perm = identity_permutation(n);
    Pcg32 rng;
    // Shuffles from the back; for n of 0 or 1 the loop does not run. The generator starts from its
    // default state, which keeps the order the same from run to run.
    for (std::uint32_t k = n > 0 ? n - 1 : 0; k >= 1; --k)
        std::swap(perm[k], perm[rng.next_uint(k + 1)]);

    std::vector<std::int32_t> colour(n, -1);
    std::vector<std::uint8_t> allowed;
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t v = perm[k];
        if (progress && k % (1u << 18) == 0)
            progress("Graph coloring", -262144.0f / static_cast<float>(n));
        std::fill(allowed.begin(), allowed.end(), 1);
        for (const Link* l = adj[v]; l != adj[v + 1]; ++l)
            if (colour[l->id] >= 0)
                allowed[static_cast<std::size_t>(colour[l->id])] = 0;
        // Takes the lowest free colour: neighbours with 0 and 2 give 1. If all are barred, the
        // result equals allowed.size(), and a new colour is opened in both allowed and sizes,
        // which must stay equally long.
        std::size_t chosen = std::find(allowed.begin(), allowed.end(), std::uint8_t(1)) - allowed.begin();
        if (chosen == allowed.size()) {
            allowed.push_back(1);
            sizes.push_back(0);
        }
        colour[v] = static_cast<std::int32_t>(chosen);
        ++sizes[chosen];
    }
    make_classes(colour, n, sizes, classes);
    print_done(classes, start);
}

} // namespace Ostara
