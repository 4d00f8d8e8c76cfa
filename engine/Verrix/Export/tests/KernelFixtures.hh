// Checks of the kernel binding tests: a fixture that checks every test leaves the kernel's live
// reference counts where it found them and the edit mutex free for another thread.
#pragma once

#include "QuadMeshes.hh"
#include "Verrix/Export/ReferenceTracker.hh"
#include "kurvant/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

inline bool operator==(const kurvant_test_Counts& _a, const kurvant_test_Counts& _b)
{
    return _a.chain_counts == _b.chain_counts && _a.versions == _b.versions && _a.locks == _b.locks &&
           _a.ext_outcomes == _b.ext_outcomes && _a.combs == _b.combs && _a.histories == _b.histories &&
           _a.update_histories == _b.update_histories && _a.streams == _b.streams && _a.surfaces == _b.surfaces &&
           _a.refines == _b.refines;
}

inline std::ostream& operator<<(std::ostream& _o, const kurvant_test_Counts& _c)
{
    return _o << "{counts " << _c.chain_counts << ", versions " << _c.versions << ", locks " << _c.locks
              << ", ext " << _c.ext_outcomes << ", combs " << _c.combs << ", histories " << _c.histories << "/"
              << _c.update_histories << ", streams " << _c.streams << ", surfaces " << _c.surfaces << ", refines " << _c.refines << "}";
}

namespace kurvant_test {

inline std::vector<kurvant::ElementRef> all_elements(const kurvant::Surface& _s, uint32_t _kind)
{
    const kurvant::ChainLock lock(_s);
    std::vector<kurvant::ElementRef> out;
    const uint32_t end = kurvant_TSplineSurface_topoEnd(lock.surface(), _kind);
    for (uint32_t i = 0; i < end; ++i)
        if (kurvant_TSplineSurface_exists(lock.surface(), i, _kind))
            out.push_back({_s, i});
    return out;
}

// A single-surface edit that deletes faces (or, with none, does nothing); counts its kernel calls.
inline kurvant::SingleSurfaceEdit delete_faces(std::vector<uint32_t> _faces, int* _calls = nullptr)
{
    kurvant::SingleSurfaceEdit e;
    e.call = [faces = std::move(_faces), _calls](kurvant::EditLock& _e, int& _raw) -> uint8_t {
        if (_calls)
            ++*_calls;
        _raw = static_cast<int>(faces.size());
        if (faces.empty())
            return kurvant::EDITED;
        return kurvant_test_deleteFaces(_e.op, faces.data(), static_cast<uint32_t>(faces.size())) ? kurvant::EDITED : kurvant::FAILED;
    };
    e.repair_for_document = true;
    return e;
}

inline std::vector<uint32_t> indices(const std::vector<kurvant::ElementRef>& _list)
{
    std::vector<uint32_t> out;
    for (const kurvant::ElementRef& r : _list)
        out.push_back(r.index);
    return out;
}

inline bool mutex_free_for_another_thread()
{
    return std::async(std::launch::async, [] {
               if (!kurvant::kernel_edit_mutex().try_lock())
                   return false;
               kurvant::kernel_edit_mutex().unlock();
               return true;
           }).get();
}

// Every test leaves the kernel's live objects as it found them and the edit mutex free.
class KernelTest : public ::testing::Test
{
protected:
    void SetUp() override { kurvant_test_counts(&start_); }
    void TearDown() override
    {
        kurvant_test_refuseOps(false);
        kurvant_test_failPoolUpdates(false);
        kurvant_test_Counts end{};
        kurvant_test_counts(&end);
        EXPECT_EQ(start_, end);
        EXPECT_TRUE(mutex_free_for_another_thread());
    }

    kurvant_test_Counts start_{};
};

} // namespace kurvant_test
