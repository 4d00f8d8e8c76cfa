// The results object as the host's script layer reaches it: through its mixin interface's dispatch.
#include "Sanitar/MeshValidationResults.h"

#include <ZendaSDK/Exceptions.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {
// Calls function fid on the object's published interface with the values a script would pass (index
// arguments already counted from 0, as the host hands them on).
FPValue Call(MeshValidationResults& obj, FunctionID fid, std::initializer_list<int> args, FPStatus* status = nullptr)
{
    // The calls go through the published interface and not the object's own methods, so the
    // dispatch by function id is tested too.
    auto* mixin = dynamic_cast<FPMixinInterface*>(obj.GetInterfaceAt(0));
    EXPECT_NE(mixin, nullptr);
    FPParams p;
    for (int a : args)
        p.params.append(FPValue::Int(a, TYPE_INDEX));
    FPValue result;
    FPStatus s = mixin->Invoke(fid, 0, result, &p);
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, FPS_OK);
    return result;
}

// The constructor empties the list it is given, so it needs a variable it may change; the by-value
// parameter provides one. The caller must delete the returned object.
MeshValidationResults* Make(MeshValidationResultList records) { return new MeshValidationResults(records); }
} // namespace

TEST(MeshValidationResults, EmptyListGivesCountZeroAndFallbacks)
{
    MeshValidationResults* obj = Make({});
    // Function ids as the descriptor lists them: 0 GetNumResults, 1 GetErrorType, 2
    // GetVertexIndex, 3 GetFaceIndex, 4 GetMapChannelIndex.
    EXPECT_EQ(Call(*obj, 0, {}).i, 0);
    // With no records every index is out of range, below zero as well as above. The fallbacks for
    // vertex, face and channel equal the defaults of a new record, while the error type falls back
    // to Unknown (1) and not None (0).
    for (int index : {-1, 0, 1, 7}) {
        EXPECT_EQ(Call(*obj, 1, {index}).i, 1) << index; // Unknown
        EXPECT_EQ(Call(*obj, 2, {index}).i, -1);
        EXPECT_EQ(Call(*obj, 3, {index, 0}).i, -1);
        EXPECT_EQ(Call(*obj, 4, {index}).i, -1000);
    }
    // No reference was ever acquired, so the object is deleted directly instead of being released.
    obj->DeleteIObject();
}

TEST(MeshValidationResults, RecordsReachScriptsWithTheirFields)
{
    MeshValidationResult uv = MeshValidationResult::Face(ErrorType::MapFaceZeroArea, 12, 1);
    MeshValidationResult self = MeshValidationResult::Make(ErrorType::FaceSelfIntersect);
    self.faceIndex = 3, self.secondFaceIndex = 9, self.mapChannel = -1;
    MeshValidationResult vert = MeshValidationResult::Vertex(ErrorType::MeshVertexIsolated, 5);
    MeshValidationResultList list{uv, self, vert};
    auto* obj = new MeshValidationResults(list);
    EXPECT_TRUE(list.empty()); // taken over
    EXPECT_EQ(Call(*obj, 0, {}).i, 3);
    EXPECT_EQ(Call(*obj, 1, {0}).i, 262);
    // The type tag is checked along with the number: error types go out as enum values, vertex
    // numbers as indices still counted from 0.
    EXPECT_EQ(Call(*obj, 1, {0}).type, TYPE_ENUM);
    EXPECT_EQ(Call(*obj, 4, {0}).i, 1);
    EXPECT_EQ(Call(*obj, 4, {1}).i, -1); // self-intersection: channel -1
    // The vertex record never set a channel, so the default of -1000 comes through, distinct from
    // the -1 of the self-intersection.
    EXPECT_EQ(Call(*obj, 4, {2}).i, -1000);
    EXPECT_EQ(Call(*obj, 2, {2}).i, 5);
    EXPECT_EQ(Call(*obj, 2, {2}).type, TYPE_INDEX);
    // whichFace: script 1 -> 0 -> first face, script 2 -> 1 -> second face, anything above the first too.
    EXPECT_EQ(Call(*obj, 3, {1, 0}).i, 3);
    // Values below 0 also select the first face, so whichFace is not range-checked the way the
    // record index is.
    EXPECT_EQ(Call(*obj, 3, {1, -1}).i, 3);
    EXPECT_EQ(Call(*obj, 3, {1, 1}).i, 9);
    EXPECT_EQ(Call(*obj, 3, {1, 5}).i, 9);
    // Script index 0 arrives as -1: out of range.
    EXPECT_EQ(Call(*obj, 1, {-1}).i, 1);
    // Index 3 is one past the last of three records, which are numbered 0 to 2.
    EXPECT_EQ(Call(*obj, 3, {3, 0}).i, -1);
    obj->DeleteIObject();
}

TEST(MeshValidationResults, OmittedWhichFaceTakesTheDescriptorDefault)
{
    MeshValidationResult self = MeshValidationResult::Make(ErrorType::FaceSelfIntersect);
    self.faceIndex = 4, self.secondFaceIndex = 8;
    auto* obj = Make({self});
    const FPFunctionDef* fn = GetMeshValidationResultsDesc()->FindFunction(L"GetFaceIndex");
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn->params.size(), 2u);
    EXPECT_TRUE(fn->params[1].keyword);
    // Passes the descriptor's default explicitly, standing in for a script that leaves whichFace
    // out. The result must be the first face, 4, and not the second, 8.
    EXPECT_EQ(Call(*obj, 3, {0, fn->params[1].def.i}).i, 4);
    obj->DeleteIObject();
}

TEST(MeshValidationResults, TooFewArgumentsRaiseTheArrayRangeError)
{
    auto* obj = Make({MeshValidationResult::Make(ErrorType::FaceSmall)});
    // Each pair is a function id and an argument count one short of what it needs: GetFaceIndex
    // takes two and gets one, the others take one and get none.
    for (auto [fid, args] : {std::pair<int, int>{1, 0}, {2, 0}, {3, 1}, {4, 0}}) {
        FPParams p;
        for (int i = 0; i < args; ++i)
            p.params.append(FPValue::Int(0, TYPE_INDEX));
        // 77 is a marker: it must survive, which shows that the exception leaves before any result
        // is stored.
        FPValue result = FPValue::Int(77);
        try {
            obj->Invoke(fid, 0, result, &p);
            ADD_FAILURE() << "function " << fid << " ran with " << args << " arguments";
        } catch (const ZendaSDK::Util::OutOfRangeException& e) {
            // The message is that of the SDK array's own bounds check, raised when the absent
            // argument is read.
            EXPECT_STREQ(e.what(), "Argument index out of bounds, passed into a ZendaSDK::Array::operator[]");
        }
        EXPECT_EQ(result.i, 77);
    }
    obj->DeleteIObject();
}

TEST(MeshValidationResults, UnknownFunctionLeavesResultUntouched)
{
    auto* obj = Make({});
    FPStatus status = 0;
    FPParams p;
    FPValue result = FPValue::Int(42);
    // Ids run from 0 to 4, so 5 is the first unknown one. It is reported through the status,
    // without an exception, and the marker 42 stays in place.
    status = obj->Invoke(5, 0, result, &p);
    EXPECT_EQ(status, FPS_NO_SUCH_FUNCTION);
    EXPECT_EQ(result.i, 42);
    obj->DeleteIObject();
}

namespace {
// Kept outside the object so that it can still be read after the object is gone.
int gDeleted = 0;
struct CountingResults : MeshValidationResults {
    using MeshValidationResults::MeshValidationResults;
    ~CountingResults() override { ++gDeleted; }
};
} // namespace

TEST(MeshValidationResults, TwoAcquiresAndTwoReleasesDeleteOnce)
{
    // The counter is global, so it is set back in case the test runs more than once in a process.
    gDeleted = 0;
    MeshValidationResultList list;
    auto* obj = new CountingResults(list);
    obj->AcquireIObject();
    obj->AcquireIObject();
    obj->ReleaseIObject();
    EXPECT_EQ(gDeleted, 0);
    EXPECT_EQ(obj->RefCount(), 1);
    // The count goes 0, 1, 2, 1, 0, and reaching zero deletes the object. From here on obj must
    // not be used, and a DeleteIObject as in the other tests would delete it twice.
    obj->ReleaseIObject();
    EXPECT_EQ(gDeleted, 1);
}

TEST(MeshValidationResults, InterfacesAndDescriptor)
{
    auto* obj = Make({});
    BaseInterface* mixin = obj->GetInterfaceAt(0);
    ASSERT_NE(mixin, nullptr);
    EXPECT_EQ(obj->GetInterfaceAt(1), nullptr);
    EXPECT_EQ(obj->NumInterfaces(), 1);
    // The object's own id and the two general function-publishing ids must all lead to the same
    // pointer, whereas the descriptor id gives the shared descriptor and a foreign id gives null.
    EXPECT_EQ(obj->GetInterface(MESHVALIDATIONRESULTS_INTERFACE_ID), mixin);
    EXPECT_EQ(obj->GetInterface(FPINTERFACE_ID), mixin);
    EXPECT_EQ(obj->GetInterface(FPMIXININTERFACE_ID), mixin);
    EXPECT_EQ(obj->GetInterface(FPINTERFACEDESC_ID), GetMeshValidationResultsDesc());
    EXPECT_EQ(obj->GetInterface(Interface_ID(0x1234, 0x5678)), nullptr);
    EXPECT_EQ(mixin->GetID(), MESHVALIDATIONRESULTS_INTERFACE_ID);
    EXPECT_EQ(obj->GetDescByID(Interface_ID(1, 1)), nullptr);
    EXPECT_EQ(std::wcscmp(obj->GetIObjectName(), L"MeshValidationResults"), 0);

    FPInterfaceDesc* d = GetMeshValidationResultsDesc();
    EXPECT_EQ(d->internal_name, L"MeshValidationResults");
    EXPECT_EQ(d->flags, 6);
    EXPECT_EQ(d->cd, nullptr);
    const wchar_t* names[] = {L"GetNumResults", L"GetErrorType", L"GetVertexIndex", L"GetFaceIndex", L"GetMapChannelIndex"};
    for (int id = 0; id < 5; ++id) {
        // Ties each script name to the number used for dispatch; the tests above call by number
        // and depend on this order.
        const FPFunctionDef* fn = d->FindFunction(names[id]);
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn->ID, id);
    }
    const FPEnum* e = d->FindEnum(0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->items.size(), 23u);
    // The values come in ascending groups that start at multiples of 256 and have gaps (257 is
    // absent), so each is compared by position instead of being computed.
    const int values[] = {0, 1, 256, 258, 259, 260, 261, 512, 513, 768, 769, 770,
                          771, 772, 773, 774, 775, 1024, 1025, 1026, 1280, 1281, 1282};
    for (std::size_t i = 0; i < 23; ++i)
        EXPECT_EQ(e->items[i].second, values[i]) << i;
    EXPECT_EQ(e->items.front().first, L"None");
    EXPECT_EQ(e->items.back().first, L"NormalValueInvalid");
    obj->DeleteIObject();
}

TEST(MeshValidationResult, DefaultsAndStoredWidth)
{
    MeshValidationResult r;
    EXPECT_EQ(r, (MeshValidationResult{ErrorType::None, -1, -1, -1, -1, -1000, false}));
    // Six four-byte fields make 24 bytes; the flag and its padding to the next multiple of four
    // make 28, the same width a record takes in the saved chunk.
    EXPECT_EQ(sizeof(MeshValidationResult), 28u);
}
