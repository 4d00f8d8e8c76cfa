// The drivers' BLAS setting: with OpenBLAS in the process its calls run on one thread afterwards; with
// another BLAS the setting reports that it changed nothing.
#include "blas_threads.hh"

#include "Platform/DynamicLibrary.hh"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(BlasThreads, OpenBlasRunsOnTheCallersThread)
{
    using GetThreads = int (*)();
    const auto get = reinterpret_cast<GetThreads>(::dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    const bool set = remesh::single_threaded_blas();
    if (get == nullptr) {
        EXPECT_FALSE(set) << "no OpenBLAS in the process, yet the setting claims to have changed it";
        EXPECT_FALSE(Platform::is_mapped("openblas"));
        return;
    }
    ASSERT_TRUE(set);
    EXPECT_EQ(get(), 1);
    // A second call keeps it so.
    EXPECT_TRUE(remesh::single_threaded_blas());
    EXPECT_EQ(get(), 1);
}

} // namespace
